#pragma once

#include "reading/reading.h"

#include <string>

namespace rn {

// The CSV of readings as rn6402k-cli writes it: the header, and a row without its line end.
// TODO(lead): one formatter with cli/report.cpp once it takes a Reading.
std::string readingsCsvHeader();
std::string readingsCsvRow(const Reading &reading);

// Appends readings to a CSV file as they come, each row whole or not at all.
class CsvLog {
public:
    CsvLog() = default;
    CsvLog(const CsvLog &) = delete;
    CsvLog &operator=(const CsvLog &) = delete;
    ~CsvLog();

    // 0, or the errno of the failure. A new or empty file gets the header first.
    int open(const std::string &path);
    // 0, or the errno of the failed write; the log is closed then, the file as it was before.
    int append(const Reading &reading);
    void close();
    bool isOpen() const { return m_fd >= 0; }
    const std::string &path() const { return m_path; }

private:
    int writeRow(const std::string &row);

    int m_fd = -1;
    std::string m_path;
};

} // namespace rn
