#include "dispatch/browser_tunnel_native_host.h"
#include "host/process_setup.h"
#include "ostrel_names.h"
#include "protocol/native_messaging.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    if (const std::optional<int> status = prepareNativeMessagingProcess()) {
        return *status;
    }

    // The arguments (the extension's origin, a parent window, a manifest
    // path, or anything a person typed) reach QCoreApplication only; none of
    // them changes what we do. The version is in the answer to "hello".
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(OSTREL_VERSION));

    BrowserTunnelNativeHost host;

    // No event loop: every wait is a blocking call on this one thread, and a
    // request is answered and flushed before the next one is read.
    for (;;) {
        QJsonObject request;
        QString errorText;
        if (!readNativeMessage(request, &errorText)) {
            return 0; // end of input, or a malformed frame: end quietly
        }
        if (BrowserTunnelNativeHost::contactsClient(request) && !standardOutputWritable()) {
            return 1; // as a failed write, before anything reaches the client
        }
        const QJsonObject response = host.handleMessage(request);
        if (!writeNativeMessage(response, &errorText)) {
            return 1; // the browser stopped reading
        }
    }
}
