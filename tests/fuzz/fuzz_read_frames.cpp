// Arbitrary bytes as standard input: any number of frames, cut anywhere.
// Every frame read is written back out, as the host would answer it.

#include "host/native_messaging.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    FILE *input = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    FILE *output = std::fopen("/dev/null", "wb");
    if (!input || !output) {
        std::abort();
    }
    QJsonObject message;
    QString error;
    while (readNativeMessage(input, message, &error)) {
        if (!writeNativeMessage(output, message, &error)) {
            std::abort();
        }
        message = QJsonObject();
    }
    if (error.isEmpty()) {
        std::abort(); // a failed read always says why
    }
    std::fclose(input);
    std::fclose(output);
    return 0;
}
