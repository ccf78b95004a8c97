#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace rn::output {

// Writes rows, one line each, to a descriptor: a file, standard output, a pipe. Each row goes out
// in one write(2), so that a reader of a pipe or a file never sees two rows run together. When a
// row cannot go out whole, a regular file is cut back to its last whole row, and the writer
// keeps the reason and writes nothing more.
class RowWriter {
public:
    enum class Result {
        Written,
        Failed, // disk full, file too large, I/O error, ...: error() says which
        Closed, // the reader of a pipe or socket went away
    };
    // ::write, or a stand-in that plays a fault.
    using WriteCall = ssize_t (*)(int fd, const void *data, size_t size);

    RowWriter() = default; // not open: every write fails
    // name is what messages call the destination ("to standard output", "the CSV file x.csv"). With
    // own the writer closes fd.
    RowWriter(int fd, std::string name, bool own = false, WriteCall write = nullptr);
    // Opens path for appending, creating it; false with errno set when it cannot be opened.
    // Without blocking, a pipe or device that takes no more fails the row with EAGAIN rather
    // than hold up the caller (a window's only thread).
    static bool openAppend(
        const std::string &path, std::string name, RowWriter &into, bool blocking = true);

    RowWriter(RowWriter &&other) noexcept;
    RowWriter &operator=(RowWriter &&other) noexcept;
    RowWriter(const RowWriter &) = delete;
    RowWriter &operator=(const RowWriter &) = delete;
    ~RowWriter();

    // Writes the row and a line end. After a failure every further row fails the same way.
    Result write(std::string_view row);
    // Closes a descriptor it owns; a failure there is a failed write too (NFS, for one, reports
    // a full disk only then).
    Result close();

    bool isOpen() const { return m_fd >= 0; }
    // path names the file it writes to (through a link too).
    bool writesTo(const std::string &path) const;
    // Nothing is in it yet (an empty file, or a pipe or device nothing was written to): where a
    // header goes.
    bool empty() const { return m_empty; }
    const std::string &name() const { return m_name; }
    Result result() const { return m_result; }
    // The errno of the failure, 0 while every row went out.
    int error() const { return m_error; }
    // "No space left on device", or empty.
    std::string reason() const;

private:
    Result fail(int error, std::size_t written);

    int m_fd = -1;
    std::string m_name;
    bool m_own = false;
    WriteCall m_write = nullptr;
    bool m_regular = false; // a regular file, which a torn row can be cut from
    bool m_empty = true;
    bool m_unended = false; // the file ends in a line without its end
    std::string m_line;
    Result m_result = Result::Written;
    int m_error = 0;
};

} // namespace rn::output
