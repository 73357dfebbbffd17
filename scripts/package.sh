#!/bin/bash
# Builds the packages into build/packages/:
#
#   ostrel-browser-tunnel_<version>-1_amd64.deb    the Debian package (with its
#                                                  -dbgsym package beside it):
#                                                  the release one, its host
#                                                  and doctor fully static; with
#                                                  --system-qt, on the
#                                                  distribution's own Qt
#   ostrel-browser-tunnel-<version>-linux-x86_64.tar.gz   for every other Linux:
#                                                  the static host and doctor,
#                                                  with install.sh (--system
#                                                  or --user) and uninstall.sh
#   ostrel-browser-tunnel-<version>-1.x86_64.rpm   for Fedora and its kin: the
#                                                  same static host and doctor,
#                                                  in the Fedora layout
#   ostrel-browser-tunnel-<version>-x64.msi        the Windows installer, for all
#                                                  users (Program Files, HKLM)
#   ostrel-browser-tunnel-<version>-x64-per-user.msi   for the current user
#                                                  (local programs, HKCU)
#
#   scripts/package.sh [--deb] [--tar] [--rpm] [--msi] [--system-qt] [--version V] [--local]
#                                                  (every kind by default)
#
# --version sets the packages' version (the project's by default), for
# trying upgrades: the Debian package's changelog gets an entry for it
# through dch. --local gives the Debian package a revision of its own,
# <version>-1~local<UTC time>, which sorts above every earlier local build
# and below the release itself, so that apt always installs a new one. The
# Debian package is built by dpkg-buildpackage from a copy of the tree inside
# build/ (it writes its results beside the tree), then checked with lintian.
# The RPM is built by rpmbuild from the recipe that CMake fills in from
# packaging/rpm/ostrel-browser-tunnel.spec.in (preset rpm), then
# checked with rpmlint. The installers are built by wixl from the
# Windows build of scripts/build-self-contained.sh; when OSTREL_SIGN_CERT,
# OSTREL_SIGN_KEY and OSTREL_SIGN_PASSWORD_FILE name the packager's
# certificate, key and a file holding the key's password, the host is signed
# before it goes into them, and then each installer (Authenticode, with
# osslsigncode; no timestamp, which would need the network).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

usage() {
    echo "usage: $0 [--deb] [--tar] [--rpm] [--msi] [--system-qt] [--version V] [--local]" >&2
    exit 2
}
. scripts/lib.sh
read_project
project_version=$version
kinds=()
system_qt=0
local_build=0
while [ $# -gt 0 ]; do
    case "$1" in
        --deb) kinds+=(deb) ;;
        --msi) kinds+=(msi) ;;
        --tar) kinds+=(tar) ;;
        --rpm) kinds+=(rpm) ;;
        --system-qt) system_qt=1 ;;
        --local) local_build=1 ;;
        --version)
            [ $# -ge 2 ] && [[ "$2" =~ ^[0-9]+(\.[0-9]+)*$ ]] || usage
            version=$2
            shift
            ;;
        *) usage ;;
    esac
    shift
done
[ "${#kinds[@]}" -gt 0 ] || kinds=(deb tar rpm msi)
out="$root/build/packages"
mkdir -p "$out"

build_deb() {
    scripts/install-deps.sh --deb
    # The release package's programs are fully static, against the static Qt
    # of the portable build (built once, then cached); --system-qt builds on
    # Debian's Qt, for distributions that package it themselves and for a
    # fast local build. debian/rules chooses by OSTREL_QT_PREFIX.
    local qt=
    if [ "$system_qt" -eq 0 ]; then
        scripts/install-deps.sh --static-qt
        qt=$(scripts/self-contained/build-qt.sh portable)
    fi
    local work="$root/build/deb"
    local tree="$work/ostrel-browser-tunnel-$version"
    rm -rf "$work"
    mkdir -p "$tree"
    tar --exclude=./build --exclude=./.git --exclude=./tests/browser/node_modules -cf - . \
        | tar -xf - -C "$tree"
    # Another version than the project's (for trying upgrades), or a local
    # build, gets an entry of its own in the copy's changelog, as a release
    # would. Its build does not run the tests again: they ran for the
    # project's version, and would rightly find this changelog ahead of it.
    local options=${DEB_BUILD_OPTIONS:-}
    deb_version="$version-1"
    [ "$local_build" -eq 0 ] || deb_version=$(local_debian_version "$version")
    if [ "$deb_version" != "$project_version-1" ]; then
        options+=" nocheck"
        (cd "$tree" && DEBFULLNAME="The Ostrel Browser Tunnel authors" \
            DEBEMAIL=browser-tunnel@ostrel.org dch --newversion "$deb_version" \
            --distribution unstable --force-distribution --force-bad-version \
            "Version $version, built locally.") >/dev/null 2>&1 \
            || { echo "$0: dch could not add version $deb_version" >&2; return 1; }
    fi
    (cd "$tree" && OSTREL_QT_PREFIX=$qt DEB_BUILD_OPTIONS=$options \
        dpkg-buildpackage -b -us -uc --no-sign) \
        >"$work/build.log" 2>&1 \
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

# Signs $1 in place when the packager's certificate is given.
sign() {
    if [ -z "${OSTREL_SIGN_CERT:-}" ]; then
        return 0
    fi
    : "${OSTREL_SIGN_KEY:?OSTREL_SIGN_KEY must name the key of OSTREL_SIGN_CERT}"
    : "${OSTREL_SIGN_PASSWORD_FILE:?OSTREL_SIGN_PASSWORD_FILE must name a file holding the password of the key}"
    osslsigncode sign -h sha256 -certs "$OSTREL_SIGN_CERT" -key "$OSTREL_SIGN_KEY" \
        -readpass "$OSTREL_SIGN_PASSWORD_FILE" -n "Ostrel Browser Tunnel" -in "$1" -out "$1.signed" \
        >/dev/null
    mv "$1.signed" "$1"
    echo "signed $1"
}

build_tar() {
    scripts/build-self-contained.sh --portable
    local name="ostrel-browser-tunnel-$version-linux-x86_64"
    local work="$root/build/tar"
    local tree="$work/$name"
    local built="$root/build/portable"
    rm -rf "$work"
    local data="$tree/share/ostrel-browser-tunnel"
    mkdir -p "$tree/bin" "$tree/libexec" "$data"
    cp "$built/src/ostrel-browser-tunnel-host" "$tree/libexec/"
    cp "$built/src/ostrel-browser-tunnel-doctor" "$built/src/ostrel-browser-tunnel-register" \
        "$tree/bin/"
    strip "$tree/libexec/ostrel-browser-tunnel-host" "$tree/bin/ostrel-browser-tunnel-doctor" \
        "$tree/bin/ostrel-browser-tunnel-register"
    cp "$built/packaging/tarball/system-links" "$tree/libexec/"
    cp -r "$built/packaging/manifest-templates" "$data/"
    cp "$built/packaging/system-manifest-folders-by-kind" "$data/system-manifest-links"
    cp "$built/packaging/tarball/install.sh" "$built/packaging/tarball/uninstall.sh" "$tree/"
    chmod 0755 "$tree/install.sh" "$tree/uninstall.sh" "$tree/libexec/system-links"
    cp LICENSE "$built/packaging/QT-LICENCE.txt" /usr/share/common-licenses/LGPL-3 \
        /usr/share/common-licenses/GPL-3 "$tree/"
    tar -C "$work" --owner=0 --group=0 -czf "$out/$name.tar.gz" "$name"
    echo "built $out/$name.tar.gz"
}

build_rpm() {
    # The recipe carries the project's version: another one would need a
    # changelog entry of its own, which only the Debian package makes.
    [ "$version" = "$project_version" ] || fail "--version is not for the RPM, whose recipe carries the project's version"
    scripts/install-deps.sh --rpm --static-qt
    local qt
    qt=$(scripts/self-contained/build-qt.sh portable)
    OSTREL_QT_PREFIX=$qt cmake --preset rpm >/dev/null
    cmake --build --preset rpm >/dev/null
    local work="$root/build/rpm"
    rm -rf "$work"
    mkdir -p "$work"
    rpmbuild -bb --define "_topdir $work" --define "ostrel_build $root/build/rpm-build" \
        --define "ostrel_source $root" "$root/build/rpm-build/packaging/ostrel-browser-tunnel.spec" \
        >"$work/build.log" 2>&1 || { tail -40 "$work/build.log" >&2; return 1; }
    local rpm="$work/RPMS/x86_64/ostrel-browser-tunnel-$version-1.x86_64.rpm"
    rpmlint --strict --config packaging/rpm/rpmlint.toml \
        --rpmlintrc packaging/rpm/ostrel-browser-tunnel.rpmlintrc "$rpm"
    mv "$rpm" "$out/"
    echo "built $out/$(basename "$rpm")"
}

build_msi() {
    scripts/install-deps.sh --msi
    scripts/build-self-contained.sh --windows
    local work="$root/build/msi"
    local stage="$work/stage"
    rm -rf "$work"
    cmake --install build/windows --prefix "$stage" >/dev/null
    local files="$stage/bin"
    cp LICENSE "$files/LICENSE.txt"
    cp build/windows/packaging/QT-LICENCE.txt "$files/QT-LICENCE.txt"
    cp /usr/share/common-licenses/LGPL-3 "$files/LGPL-3.txt"
    cp /usr/share/common-licenses/GPL-3 "$files/GPL-3.txt"
    sign "$files/ostrel-browser-tunnel-host.exe"
    sign "$files/ostrel-browser-tunnel-doctor.exe"
    sign "$files/ostrel-browser-tunnel-register.exe"

    local scope name
    for scope in perMachine perUser; do
        name="ostrel-browser-tunnel-$version-x64"
        [ "$scope" = perMachine ] || name+=-per-user
        # wixl drops what it does not know with no more than a warning:
        # any warning fails the build.
        (cd "$files" && wixl -a x64 -D Scope="$scope" -D Version="$version" \
            -o "$work/$name.msi" "$root/build/windows/packaging/ostrel-browser-tunnel.wxs") \
            2>"$work/wixl.log" || { cat "$work/wixl.log" >&2; return 1; }
        if [ -s "$work/wixl.log" ]; then
            cat "$work/wixl.log" >&2
            echo "$0: wixl warned" >&2
            return 1
        fi
        sign "$work/$name.msi"
        mv "$work/$name.msi" "$out/"
        echo "built $out/$name.msi"
    done
}

for kind in "${kinds[@]}"; do
    "build_$kind"
done
