#include "host/process_setup.h"

#include <csignal>

void prepareNativeMessagingProcess()
{
    // When the browser goes away, writing a response to the closed pipe must
    // fail with EPIPE so that we exit with status 1. Left at its default,
    // SIGPIPE would kill us first. Qt ignores it only on its first socket
    // write, which is too late for standard output.
    std::signal(SIGPIPE, SIG_IGN);
}
