#include "host/process_setup.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>

std::optional<int> prepareNativeMessagingProcess()
{
    // In text mode the C runtime turns a line feed into CR LF on output and
    // stops reading at byte 0x1A, which would corrupt any frame carrying
    // those bytes in its length or body.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    return std::nullopt;
}

bool standardOutputWritable()
{
    // A browser on Windows that stops reading is seen when the write fails.
    return true;
}
