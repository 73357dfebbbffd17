#!/bin/bash
# Quick start: builds the Debian package on Debian's Qt as a local build
# (its version sorts above every earlier local build, so apt always installs
# the one just built), installs it with apt-get (the host, its manifests for
# every user's browsers, the register script and the doctor), and talks to
# the installed host as a browser would, through the manifest the package
# installed for all users, with the stand-in client application serving in
# place of the Ostrel Client. Prints each request and response. It writes
# nothing for one user: `apt-get purge ostrel-browser-tunnel` and removing
# build/ undo it.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/client-stub.sh
. scripts/lib.sh

scripts/install-deps.sh
deb=$(scripts/package.sh --deb --system-qt --local \
    | sed -n 's|^built \(.*/ostrel-browser-tunnel_[^/]*_amd64\.deb\)$|\1|p')
[ -f "$deb" ] || fail "the package was not built"
read_project
# The stand-in and the caller are developer tools, not in the package; the
# build also lists the browsers' system-wide folders.
cmake --preset release >/dev/null
cmake --build --preset release
# Run through sudo, build/ goes back to the user who ran it, so that a later
# run without sudo can write there.
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_UID:-}" ]; then
    chown -R "$SUDO_UID:${SUDO_GID:-$SUDO_UID}" build
fi

# An earlier `cmake --install` of ours, followed by its own record of what
# it wrote: what lies under its prefix goes, and so do the manifests it put
# in the browsers' system folders, naming its host (the package ships those
# places as links, and apt would stop to ask about them).
for record in build/*/install_manifest.txt; do
    [ -f "$record" ] || continue
    prefix=$(sed -n 's|^CMAKE_INSTALL_PREFIX:PATH=||p' "$(dirname "$record")/CMakeCache.txt")
    [ -n "$prefix" ] && [ "$prefix" != /usr ] || continue
    earlier_host="$prefix/libexec/ostrel-browser-tunnel/ostrel-browser-tunnel-host"
    while IFS= read -r file; do
        if [[ "$file" == "$prefix"/* ]]; then
            if [ -e "$file" ] || [ -L "$file" ]; then
                as_root rm -f -- "$file"
                echo "removed $file"
            fi
        elif [ -f "$file" ] && [ ! -L "$file" ] && [[ "$file" == */"$host_name.json" ]] \
            && [ "$(manifest_path "$file" 2>/dev/null)" = "$earlier_host" ]; then
            as_root rm -f -- "$file"
            echo "removed $file of the earlier install under $prefix"
        fi
    done <"$record"
    as_root rmdir --ignore-fail-on-non-empty "$prefix/libexec/ostrel-browser-tunnel" \
        "$prefix/share/ostrel-browser-tunnel/chromium" "$prefix/share/ostrel-browser-tunnel/firefox" \
        "$prefix/share/ostrel-browser-tunnel" 2>/dev/null || true
done

as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q \
    "$(realpath "$deb")"
# The host as the package's first manifest for all users names it.
host=$(manifest_path "$(head -n 1 build/release/packaging/system-manifest-folders)/$host_name.json")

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
