#!/bin/bash
# Quick start: builds the Debian package and installs it with apt-get (the
# host, its manifests for every user's browsers and the register script),
# registers the host for the current user's browsers too, and talks to the
# installed host as a browser would, with the stand-in client application
# serving in place of the Ostrel Client. Prints each request and response.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/client-stub.sh
. scripts/lib.sh

scripts/install-deps.sh
scripts/package.sh --deb --system-qt
read_project
# The stand-in and the caller are developer tools, not in the package; the
# build also lists the browsers' system-wide folders.
cmake --preset release >/dev/null
cmake --build --preset release

# An earlier `cmake --install` of ours under /usr/local left copies of the
# manifests in the browsers' system folders, naming its own host; the
# package ships those places as links, and apt would stop to ask about them.
local_host=/usr/local/libexec/ostrel-browser-tunnel/ostrel-browser-tunnel-host
# The browsers' system-wide folders, as the browser table gives them.
while read -r folder; do
    manifest=$folder/$host_name.json
    if [ -f "$manifest" ] && [ ! -L "$manifest" ] && grep -qF "\"$local_host\"" "$manifest"; then
        as_root rm -f "$manifest"
        echo "removed $manifest of the earlier install under /usr/local"
    fi
done <build/release/packaging/system-manifest-folders
as_root rm -rf /usr/local/libexec/ostrel-browser-tunnel /usr/local/share/ostrel-browser-tunnel \
    /usr/local/bin/ostrel-browser-tunnel-register \
    /usr/local/share/man/man1/ostrel-browser-tunnel-register.1

as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q \
    "./build/packages/ostrel-browser-tunnel_$version-1_amd64.deb"
ostrel-browser-tunnel-register
host=/usr/libexec/ostrel-browser-tunnel/ostrel-browser-tunnel-host

start_private_client_stub build/release/tools/client-stub/ostrel-client-stub

echo
echo "Talking to the installed host as a browser would, with the stand-in client application serving:"
build/release/tools/native-call/ostrel-native-call \
    --host "$host" \
    '{"id":"1","command":"ping"}' \
    '{"id":"2","command":"hello"}' \
    '{"id":"3","command":"startBrowserTunnel","payload":{"browserSessionId":"tab-1","location":{"country":"de"},"accountToken":"example-token"}}' \
    '{"id":"4","command":"getBrowserTunnelStatus","payload":{"browserSessionId":"tab-1"}}' \
    '{"id":"5","command":"stopBrowserTunnel","payload":{"browserSessionId":"tab-1"}}'
