// Arbitrary bytes as the client application's reply, arriving in pieces of
// sizes taken from the input.

#include "bridge/client_service_channel.h"
#include "support/pieces_device.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    // The first byte sets the rhythm: piece sizes from 1 to 64 bytes, taken
    // in turn from the input's own bytes, with an empty wake-up now and then.
    const QByteArray reply(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    QList<QByteArray> pieces;
    size_t rhythm = data[0];
    for (qsizetype at = 0; at < reply.size(); ++rhythm) {
        const uint8_t beat = uint8_t(reply[qsizetype(rhythm % size_t(reply.size()))]);
        if (beat % 8 == 0) {
            pieces.append(QByteArray());
        }
        const qsizetype length = 1 + beat % 64;
        pieces.append(reply.mid(at, length));
        if (pieces.constLast() == TestSupport::PiecesDevice::FalseWake) {
            return 0; // the device would take these bytes for a wait, not for data
        }
        at += length;
    }

    TestSupport::PiecesDevice device(pieces);
    const ClientExchange exchange = readClientReply(device, QDeadlineTimer(60000));

    const bool anyData = !reply.isEmpty();
    if ((exchange.status == ClientExchangeStatus::Replied) != anyData
        || exchange.status == ClientExchangeStatus::NotConnected
        || device.taken() > MaxClientReplyLength + 1) {
        std::abort();
    }
    return 0;
}
