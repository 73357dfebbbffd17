// Arbitrary bytes as standard input: any number of frames, cut anywhere.
// Every frame read is written back out, as the host would answer it, and
// what was written must read back as the very same objects.

#include "protocol/native_messaging.h"

#include <QList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    FILE *input = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    FILE *output = std::tmpfile();
    if (!input || !output) {
        std::abort();
    }
    QList<QJsonObject> read;
    QJsonObject message;
    QString error;
    while (readNativeMessage(input, message, &error)) {
        if (!writeNativeMessage(output, message, &error)) {
            std::abort();
        }
        read.append(message);
        message = QJsonObject();
    }
    if (error.isEmpty()) {
        std::abort(); // a failed read always says why
    }

    // Our own frames are always readable, and hold what we meant. (An
    // object we read can serialize to more than we accept, numbers written
    // out in full for one; such a frame is the one that may fail.)
    std::rewind(output);
    for (const QJsonObject &expected : read) {
        QJsonObject written;
        if (!readNativeMessage(output, written, nullptr)) {
            if (fitsNativeMessage(expected)) {
                std::abort();
            }
            break;
        }
        if (written != expected) {
            std::abort();
        }
    }
    std::fclose(input);
    std::fclose(output);
    return 0;
}
