#!/bin/bash
# Installs from Debian's packages what the build needs; with --tests, what the
# test suite needs as well; with --browser, browsers and Node.js for the
# end-to-end tests; with --static-qt, what building a static Qt from Debian's
# source needs; with --mingw, the Windows cross compilers; with --wine, Wine
# to run the Windows build's tests; with --deb, what building the Debian
# package needs; with --deb-tests, what testing it in a minimal Debian root
# needs; with --msi, what building, signing and testing the Windows
# installers needs. Safe to run again: it installs only what is missing and
# touches the package lists only then.
set -euo pipefail
# shellcheck source=scripts/lib.sh
. "$(dirname "$0")/lib.sh"

packages=(g++ make cmake ninja-build pkg-config qt6-base-dev)
for argument in "$@"; do
    case "$argument" in
        --tests) packages+=(util-linux clang libclang-rt-14-dev libbenchmark-dev valgrind) ;;
        --browser)
            packages+=(chromium firefox-esr)
            # Node.js may come from elsewhere in another version; any will do.
            command -v node >/dev/null || packages+=(nodejs)
            command -v npm >/dev/null || packages+=(npm)
            ;;
        --static-qt) packages+=(dpkg-dev qt6-base-dev-tools) ;;
        --mingw) packages+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64) ;;
        # dpkg-buildpackage checks for build-essential itself; a minimal
        # Debian has none of it.
        --deb) packages+=(build-essential debhelper dpkg-dev lintian) ;;
        --deb-tests) packages+=(mmdebstrap jq) ;;
        --msi) packages+=(wixl osslsigncode openssl jq) ;;
        --wine) packages+=(wine wine64) ;;
        *)
            echo "usage: $0 [--tests] [--browser] [--static-qt] [--mingw] [--wine] [--deb]" \
                "[--deb-tests] [--msi]" >&2
            exit 2
            ;;
    esac
done


missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
if [ "${#missing[@]}" -eq 0 ]; then
    exit 0
fi

echo "Installing from Debian: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# On a fresh machine unattended-upgrades often holds dpkg's lock: wait for it.
lock=(-o DPkg::Lock::Timeout=600)
as_root apt-get "${lock[@]}" update -q
as_root apt-get "${lock[@]}" install -y -q --no-install-recommends "${missing[@]}"
