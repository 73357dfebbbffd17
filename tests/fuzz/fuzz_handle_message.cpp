// Arbitrary request objects through handleMessage, with no client
// application running: every one must get a well-formed response.

#include "dispatch/browser_tunnel_native_host.h"
#include "ostrel_names.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <cstdint>
#include <cstdlib>

#include <unistd.h>

namespace {

struct Fixture
{
    Fixture(int &argc, char **argv) : application(argc, argv) {}
    QCoreApplication application;
    BrowserTunnelNativeHost host;
};

Fixture *fixture = nullptr;

// Bytes that are not a JSON object still make a request: a command from the
// table (or not), and the rest as the payload's strings.
QJsonObject requestFrom(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (document.isObject()) {
        return document.object();
    }
    // The host's own commands, then an empty one and one in another case.
    static const QStringList commands = BrowserTunnelNativeHost::commandNames()
                                        << QString() << QStringLiteral("Ping");
    const QString rest = QString::fromUtf8(bytes.mid(1));
    return {
        {QStringLiteral("id"), rest.left(8)},
        {QStringLiteral("command"), commands.at(size > 0 ? data[0] % commands.size() : 0)},
        {QStringLiteral("payload"),
         QJsonObject{{QStringLiteral("browserSessionId"), rest},
                     {QStringLiteral("location"), QJsonObject{{QStringLiteral("country"), rest}}},
                     {QStringLiteral("accountToken"), rest}}},
    };
}

// Where "hello" and the tunnel commands look for the endpoint: empty.
char emptyDirectory[] = "/tmp/ostrel-fuzz-XXXXXX";

void removeEmptyDirectory()
{
    rmdir(emptyDirectory);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // An empty temporary directory of our own: no client application here.
    if (!mkdtemp(emptyDirectory) || setenv("TMPDIR", emptyDirectory, 1) != 0) {
        std::abort();
    }
    std::atexit(removeEmptyDirectory);
    fixture = new Fixture(*argc, *argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(OSTREL_VERSION));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QJsonObject request = requestFrom(data, size);
    const QJsonObject response = fixture->host.handleMessage(request);

    // One envelope: the id as read, "ok", and exactly one of result/error.
    const bool ok = response.value(QLatin1String("ok")).toBool();
    if (!response.value(QLatin1String("ok")).isBool()
        || !response.value(QLatin1String("id")).isString()
        || response.contains(QLatin1String("result")) != ok
        || response.contains(QLatin1String("error")) == ok || response.size() != 3) {
        std::abort();
    }
    const QString id = request.value(QLatin1String("id")).toString();
    if (response.value(QLatin1String("id")).toString() != id) {
        std::abort();
    }
    return 0;
}
