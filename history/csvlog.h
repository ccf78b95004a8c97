#pragma once

#include "output/rowwriter.h"
#include "reading/format.h"
#include "reading/reading.h"

#include <string>

namespace rn {

// Appends readings to a CSV file as they come, in rn6402k-cli's columns, each row whole or not
// at all.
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
    bool isOpen() const { return m_writer.isOpen(); }
    const std::string &path() const { return m_path; }
    // path names the file it appends to, through a link too.
    bool writesTo(const std::string &path) const { return m_writer.writesTo(path); }

private:
    int write(const std::string &row);

    output::RowWriter m_writer;
    std::string m_path;
};

} // namespace rn
