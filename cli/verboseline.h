#pragma once

#include "cli/line.h"

#include <cstdio>

namespace rn::cli {

// A line that also writes every frame sent and every piece received, in hex with the wall-clock
// time, to a stream (--verbose); otherwise it is the line it wraps.
class VerboseLine : public Line {
public:
    VerboseLine(Line &line, std::FILE *log) : m_line(line), m_log(log) { }

    Clock::time_point now() const override { return m_line.now(); }
    bool open(int baud, OpenFailure &why) override;
    bool isOpen() const override { return m_line.isOpen(); }
    bool setBaud(int baud) override;
    bool send(std::span<const std::uint8_t> bytes) override;
    void expect(std::size_t bytes) override { m_line.expect(bytes); }
    Received receive(Clock::time_point deadline) override;
    bool sleepUntil(Clock::time_point until) override { return m_line.sleepUntil(until); }
    bool stopRequested() const override { return m_line.stopRequested(); }

private:
    void write(const char *what, std::span<const std::uint8_t> bytes) const;

    Line &m_line;
    std::FILE *m_log;
};

} // namespace rn::cli
