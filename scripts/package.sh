#!/bin/bash
# Builds the packages into build/packages/:
#
#   ostrel-browser-tunnel_<version>-1_amd64.deb    the Debian package (with its
#                                                  -dbgsym package beside it)
#
#   scripts/package.sh [--deb] [--version V]
#
# --version sets the packages' version (the project's by default), for
# trying upgrades. The Debian package is built by dpkg-buildpackage from a
# copy of the tree inside build/ (it writes its results beside the tree),
# then checked with lintian.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

usage() {
    echo "usage: $0 [--deb] [--version V]" >&2
    exit 2
}
version=$(sed -n 's/^ *VERSION \([0-9][0-9.]*\)$/\1/p' CMakeLists.txt | head -n1)
kinds=()
while [ $# -gt 0 ]; do
    case "$1" in
        --deb) kinds+=(deb) ;;
        --version)
            [ $# -ge 2 ] && [[ "$2" =~ ^[0-9]+(\.[0-9]+)*$ ]] || usage
            version=$2
            shift
            ;;
        *) usage ;;
    esac
    shift
done
[ "${#kinds[@]}" -gt 0 ] || kinds=(deb)
out="$root/build/packages"
mkdir -p "$out"

build_deb() {
    scripts/install-deps.sh --deb
    local work="$root/build/deb"
    local tree="$work/ostrel-browser-tunnel-$version"
    rm -rf "$work"
    mkdir -p "$tree"
    tar --exclude=./build --exclude=./.git --exclude=./tests/browser/node_modules -cf - . \
        | tar -xf - -C "$tree"
    cat >"$tree/debian/changelog" <<CHANGELOG
ostrel-browser-tunnel ($version-1) unstable; urgency=medium

  * Version $version.

 -- The Ostrel Browser Tunnel authors <browser-tunnel@ostrel.org>  $(date -R)
CHANGELOG
    (cd "$tree" && dpkg-buildpackage -b -us -uc --no-sign) >"$work/build.log" 2>&1 \
        || { tail -40 "$work/build.log" >&2; return 1; }
    local debs=("$work"/*.deb)
    # (lintian's remark that it runs as root is no finding.)
    lintian --fail-on error,warning --tag-display-limit 0 "${debs[@]}" 2>&1 \
        | { grep -v '^running with root privileges' || true; }
    mv "${debs[@]}" "$out/"
    for deb in "${debs[@]}"; do
        echo "built $out/$(basename "$deb")"
    done
}

for kind in "${kinds[@]}"; do
    "build_$kind"
done
