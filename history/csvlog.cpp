#include "history/csvlog.h"

#include <cerrno>
#include <utility>

namespace rn {

CsvLog::~CsvLog()
{
    close();
}

int CsvLog::open(const std::string &path)
{
    close();
    output::RowWriter writer;
    // The window writes each row as it comes: a named pipe its reader does not empty stops the
    // log rather than the window.
    if (!output::RowWriter::openAppend(path, path, writer, false))
        return errno;
    m_writer = std::move(writer);
    m_path = path;
    return m_writer.empty() ? write(readingsCsvHeader()) : 0;
}

int CsvLog::append(const Reading &reading)
{
    if (!m_writer.isOpen())
        return EBADF;
    return write(readingsCsvRow(reading));
}

void CsvLog::close()
{
    m_writer = output::RowWriter();
}

int CsvLog::write(const std::string &row)
{
    if (m_writer.write(row) == output::RowWriter::Result::Written)
        return 0;
    const int e = m_writer.error();
    m_writer = output::RowWriter();
    return e;
}

} // namespace rn
