#include "host/process_setup.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

bool isOpen(int descriptor)
{
    return fcntl(descriptor, F_GETFD) != -1 || errno != EBADF;
}

} // namespace

std::optional<int> prepareNativeMessagingProcess()
{
    // A standard descriptor left closed by whoever started us would be taken
    // by the next one we open: the client application's socket as our
    // standard output would receive frames, and as our standard error any
    // warning. So nothing may be opened before this.
    // Open but read-only (1</dev/null) is as good as closed.
    const int outputFlags = fcntl(STDOUT_FILENO, F_GETFL);
    if (outputFlags == -1 || (outputFlags & O_ACCMODE) == O_RDONLY) {
        return 1; // no response could ever be written: as a failed write
    }
    if (!isOpen(STDIN_FILENO)) {
        return 0; // no request will ever come: as the end of input
    }
    if (!isOpen(STDERR_FILENO)) {
        // The lowest free descriptor is 2 now. Without a null device (an
        // empty root), a read-only directory holds the place just as well:
        // it takes no writes.
        if (open("/dev/null", O_WRONLY | O_CLOEXEC) == -1) {
            open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        }
    }

    // When the browser goes away, writing a response to the closed pipe must
    // fail with EPIPE so that we exit with status 1. Left at its default,
    // SIGPIPE would kill us first. Qt ignores it only on its first socket
    // write, which is too late for standard output.
    std::signal(SIGPIPE, SIG_IGN);
    return std::nullopt;
}

bool standardOutputWritable()
{
    // A pipe whose reader has gone reports an error, a closed terminal or
    // socket a hang-up; a full pipe is still writable later, so only these
    // count. Zero timeout: this must never wait.
    pollfd output{STDOUT_FILENO, POLLOUT, 0};
    int ready;
    do {
        ready = poll(&output, 1, 0);
    } while (ready == -1 && errno == EINTR);
    return ready <= 0 || (output.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
}
