#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QList>

#include <algorithm>
#include <cstring>

namespace TestSupport {

// Hands out one piece per waitForReadyRead; when the pieces run out the
// peer has closed, and the device closes as a socket would. A FalseWake
// piece is a wait that fails while the peer is still there, as Windows'
// pipes do. Counts what the reader took, to show reading is bounded.
class PiecesDevice : public QIODevice
{
public:
    static inline const QByteArray FalseWake = QByteArrayLiteral("\0false wake");

    explicit PiecesDevice(QList<QByteArray> pieces) : m_pieces(std::move(pieces))
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return m_buffer.size() + QIODevice::bytesAvailable(); }
    bool waitForReadyRead(int) override
    {
        if (m_pieces.isEmpty()) {
            close();
            return false;
        }
        const QByteArray piece = m_pieces.takeFirst();
        if (piece == FalseWake) {
            return false;
        }
        m_buffer += piece;
        return true;
    }
    qint64 taken() const { return m_taken; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 count = std::min<qint64>(maxSize, m_buffer.size());
        std::memcpy(data, m_buffer.constData(), static_cast<size_t>(count));
        m_buffer.remove(0, count);
        m_taken += count;
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QList<QByteArray> m_pieces;
    QByteArray m_buffer;
    qint64 m_taken = 0;
};

} // namespace TestSupport
