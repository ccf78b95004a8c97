#pragma once

#include "model/settingstext.h"
#include "serial/commcontrol.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace rn::test {

// A serial component the test drives: it logs every call in order, opens unless told the port
// is unavailable, and raises OnComm when the test delivers bytes or an event.
class FakeComm : public CommControl {
public:
    std::int16_t port = 1; // as the real component starts
    LineSettings line; // 9600 8N1, as the real component starts
    std::string devicePath; // set by setDevice: every opening uses it
    bool open = false;
    int inputMode = 0;
    int inputLen = 0;
    std::int16_t threshold = 0;
    std::int16_t event = 0;
    std::vector<std::uint8_t> inBuf;
    std::vector<std::vector<std::uint8_t>> sent;
    std::vector<std::string> calls;

    std::string device; // the device every port maps to; "" for /dev/fake<port>
    std::set<int> unavailable; // ports whose opening fails
    OpenError failure = OpenError::Busy;
    OpenError lastError = OpenError::None;
    int openings = 0;

    bool setCommPort(std::int16_t p) override
    {
        log("CommPort=" + std::to_string(p));
        if (p < 1)
            return false;
        port = p;
        return true;
    }
    std::int16_t commPort() const override { return port; }
    bool setDevice(const std::string &path) override
    {
        log("Device=" + path);
        devicePath = path;
        return true;
    }
    bool setLineSettings(const LineSettings &l) override
    {
        log("Settings=" + settingsText(l));
        line = l;
        return true;
    }
    LineSettings lineSettings() const override { return line; }
    // As the window's handlers would have written it.
    std::string settings() const { return settingsText(line); }
    bool portOpen() const override { return open; }
    bool setPortOpen(bool o) override
    {
        log(std::string("PortOpen=") + (o ? "true" : "false"));
        if (!o) {
            open = false;
            return true;
        }
        if (open)
            return false;
        if (unavailable.count(port)) {
            lastError = failure;
            return false;
        }
        ++openings;
        open = true;
        lastError = OpenError::None;
        inBuf.clear();
        return true;
    }
    bool setInputMode(int m) override
    {
        log("InputMode=" + std::to_string(m));
        inputMode = m;
        return true;
    }
    bool setInputLen(int l) override
    {
        log("InputLen=" + std::to_string(l));
        inputLen = l;
        return true;
    }
    bool setInBufferCount(int c) override
    {
        log("InBufferCount=" + std::to_string(c));
        if (c == 0)
            inBuf.clear();
        return true;
    }
    bool setOutBufferCount(int c) override
    {
        log("OutBufferCount=" + std::to_string(c));
        return true;
    }
    bool setSThreshold(int c) override
    {
        log("SThreshold=" + std::to_string(c));
        return true;
    }
    bool setRThreshold(std::int16_t c) override
    {
        log("RThreshold=" + std::to_string(c));
        threshold = c;
        return true;
    }
    std::int16_t rThreshold() const override { return threshold; }
    int inBufferCount() const override { return static_cast<int>(inBuf.size()); }
    bool output(const std::vector<std::uint8_t> &bytes) override
    {
        log("Output");
        if (!open)
            return false;
        sent.push_back(bytes);
        return true;
    }
    std::vector<std::uint8_t> input() override
    {
        log("Input");
        std::vector<std::uint8_t> out;
        out.swap(inBuf);
        return out;
    }
    std::int16_t commEvent() const override { return event; }
    PortStatus status() const override
    {
        PortStatus s;
        s.device = !devicePath.empty() ? devicePath
            : port < 1                 ? ""
            : !device.empty()          ? device
                                       : "/dev/fake" + std::to_string(port);
        s.open = open;
        s.lastError = lastError;
        return s;
    }

    // Bytes arriving on the line; raises the receive event once the threshold is reached.
    void deliver(const std::vector<std::uint8_t> &bytes)
    {
        inBuf.insert(inBuf.end(), bytes.begin(), bytes.end());
        if (onTakenIn && !bytes.empty())
            onTakenIn(bytes);
        if (threshold >= 1 && static_cast<int>(inBuf.size()) >= threshold)
            raise(EvReceive);
    }
    void raise(std::int16_t code)
    {
        event = code;
        if (onComm)
            onComm();
    }
    // The device vanishing: the port reads closed and an event reports it.
    void vanish()
    {
        open = false;
        raise(EventDeviceLost);
    }

    const std::vector<std::uint8_t> &lastSent() const
    {
        static const std::vector<std::uint8_t> none;
        return sent.empty() ? none : sent.back();
    }

private:
    void log(std::string c) { calls.push_back(std::move(c)); }
};

} // namespace rn::test
