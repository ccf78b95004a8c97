#include "output/standardstreams.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

namespace rn::output {

void holdClosedStandardStreams()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The lowest free number is this one: the ones below are open.
        ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    }
}

bool flushStandardOutput(const char *program)
{
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return true;
    std::fprintf(
        stderr, "%s: cannot write to standard output: %s\n", program, std::strerror(errno));
    return false;
}

} // namespace rn::output
