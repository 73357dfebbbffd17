#include "dispatch/browser_tunnel_native_host.h"
#include "host/process_setup.h"
#include "ostrel_names.h"
#include "protocol/native_messaging.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    // Asked from a terminal, and only then: browsers never start the host
    // with one argument of these (Chromium passes an origin, Firefox a
    // manifest path and an id).
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("ostrel-browser-tunnel-host " OSTREL_VERSION "\n");
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::printf("usage: ostrel-browser-tunnel-host [--version | --help]\n"
                    "The native messaging host " OSTREL_NATIVE_HOST_NAME ": a browser starts it\n"
                    "and speaks to it on standard input and output. Run by hand, it waits for\n"
                    "native messages; ostrel-native-call sends it some, and\n"
                    "ostrel-browser-tunnel-doctor checks how browsers reach it.\n"
                    "  --version  print the name and version, and stop\n"
                    "  --help     print this, and stop\n");
        return 0;
    }
    if (const std::optional<int> status = prepareNativeMessagingProcess()) {
        return *status;
    }

    // Other arguments (the extension's origin, a parent window, a manifest
    // path) reach QCoreApplication only; none of them changes what we do.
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
