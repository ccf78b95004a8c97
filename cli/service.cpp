/*
 * Tells whether standard error is the journal, by comparing file identities, and builds the
 * priority prefix for its lines.
 */
#include "cli/service.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace rn::cli {

bool stderrIsJournal()
{
    const char *stream = std::getenv("JOURNAL_STREAM");
    if (!stream)
        return false;
    unsigned long long dev = 0;
    unsigned long long ino = 0;
    if (std::sscanf(stream, "%llu:%llu", &dev, &ino) != 2)
        return false;
    struct stat st { };
    // Descriptor 2 itself is examined, because the variable is still inherited after a
    // redirection.
    if (::fstat(2, &st) != 0)
        return false;
    return static_cast<unsigned long long>(st.st_dev) == dev
        && static_cast<unsigned long long>(st.st_ino) == ino;
}

std::string priorityPrefix(Priority priority, bool journal)
{
    if (!journal)
        return {};
    return "<" + std::to_string(static_cast<int>(priority)) + ">";
}

} // namespace rn::cli
