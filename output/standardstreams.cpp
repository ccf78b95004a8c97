#include "output/standardstreams.h"

#include <cerrno>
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

} // namespace rn::output
