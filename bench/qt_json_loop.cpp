// The throughput reference: the same framing as the host, parsing each
// request and serializing a response with Qt's JSON classes, and nothing
// more. The host should stay close to it.

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <cstring>

int main()
{
    for (;;) {
        quint32 length = 0;
        if (std::fread(&length, sizeof length, 1, stdin) != 1 || length - 1u > 0xFFFFFu) {
            return 0;
        }
        QByteArray body(qsizetype(length), Qt::Uninitialized);
        if (std::fread(body.data(), 1, length, stdin) != length) {
            return 0;
        }
        const QJsonObject request = QJsonDocument::fromJson(body).object();
        const QJsonObject response{{QLatin1String("id"), request.value(QLatin1String("id"))},
                                   {QLatin1String("ok"), true},
                                   {QLatin1String("result"), QJsonObject()}};
        const QByteArray out = QJsonDocument(response).toJson(QJsonDocument::Compact);
        const quint32 outLength = quint32(out.size());
        if (std::fwrite(&outLength, sizeof outLength, 1, stdout) != 1
            || std::fwrite(out.constData(), 1, outLength, stdout) != outLength
            || std::fflush(stdout) != 0) {
            return 1;
        }
    }
}
