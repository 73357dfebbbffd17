#!/bin/bash
# Quick start: installs what the build needs, builds the host in Release,
# installs it under /usr/local with its browser manifests, registers it for
# the current user's browsers, and talks to the installed host as a browser
# would, with the stand-in client application serving in place of the Ostrel
# Client. Prints each request and response.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/client-stub.sh
. scripts/build-folders.sh

scripts/install-deps.sh
configure_build_folder release
cmake --build build/release

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}
prefix=/usr/local
as_root cmake --install build/release --prefix "$prefix"
"$prefix/bin/ostrel-browser-tunnel-register"
host="$prefix/libexec/ostrel-browser-tunnel/ostrel-browser-tunnel-host"

start_private_client_stub build/release/tools/client-stub/ostrel-client-stub

echo
echo "Talking to the host as a browser would, with the stand-in client application serving:"
build/release/tools/native-call/ostrel-native-call \
    --host "$host" \
    '{"id":"1","command":"ping"}' \
    '{"id":"2","command":"hello"}' \
    '{"id":"3","command":"startBrowserTunnel","payload":{"browserSessionId":"tab-1","location":{"country":"de"},"accountToken":"example-token"}}' \
    '{"id":"4","command":"getBrowserTunnelStatus","payload":{"browserSessionId":"tab-1"}}' \
    '{"id":"5","command":"stopBrowserTunnel","payload":{"browserSessionId":"tab-1"}}'
