#!/bin/bash
# Installs from Debian's packages what the build needs: the package build's
# own dependencies as debian/control lists them (apt-get build-dep), Ninja
# for the build presets and jq, which the project's scripts read manifests
# with (scripts/lib.sh); with --tests, what the rest of the test
# suite needs as well (fuzzing, benchmarks, and ccache, through which the
# presets compile: scripts/compiler-cache.sh); with --browser, browsers and
# Node.js for the end-to-end tests; with --static-qt, what building a
# static Qt from Debian's source needs; with --mingw, the Windows cross
# compilers; with --wine, Wine to run the Windows build's tests; with
# --deb, the tools that build and check the Debian package; with --rpm,
# those that build and check the RPM; with
# --deb-tests, what testing it in a minimal Debian root needs; with
# --quick-start, what testing the quick start in a minimal Debian root
# needs; with --reproducible, diffoscope, which shows how two builds
# differ (both take git too, which a checkout made elsewhere and copied
# in may lack: they copy and clone the tree with it); with --repo, what making the signed apt and RPM repositories
# needs; with --msi, what building, signing and testing the Windows
# installers needs. Safe to
# run again: it installs only what is missing and touches the package lists
# only then.
set -euo pipefail
# shellcheck source=scripts/lib.sh
. "$(dirname "$0")/lib.sh"

packages=(ninja-build jq)
for argument in "$@"; do
    case "$argument" in
        --tests) packages+=(clang libclang-rt-14-dev libbenchmark-dev valgrind ccache) ;;
        --browser)
            packages+=(chromium firefox-esr)
            # Node.js may come from elsewhere in another version; any will do.
            command -v node >/dev/null || packages+=(nodejs)
            command -v npm >/dev/null || packages+=(npm)
            ;;
        --static-qt) packages+=(dpkg-dev qt6-base-dev-tools) ;;
        --mingw) packages+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64) ;;
        --deb) packages+=(devscripts lintian) ;;
        --rpm) packages+=(rpm rpmlint cpio) ;;
        --deb-tests) packages+=(mmdebstrap autopkgtest piuparts apt-utils) ;;
        --quick-start) packages+=(mmdebstrap git) ;;
        --reproducible) packages+=(diffoscope git) ;;
        --repo) packages+=(reprepro gnupg createrepo-c) ;;
        --msi) packages+=(wixl osslsigncode openssl) ;;
        --wine) packages+=(wine wine64) ;;
        *)
            echo "usage: $0 [--tests] [--browser] [--static-qt] [--mingw] [--wine] [--deb]" \
                "[--rpm] [--deb-tests] [--quick-start] [--reproducible] [--repo] [--msi]" >&2
            exit 2
            ;;
    esac
done

# The package build's dependencies, from debian/control: what building the
# project needs at all, with the test suite's own (dpkg-checkbuilddeps
# comes with them: where it is missing, so are they). dpkg-buildpackage
# checks for build-essential itself, and a minimal Debian has none of it.
build_deps=0
if ! (cd "$ostrel_source_dir" && dpkg-checkbuilddeps) >/dev/null 2>&1 \
    || ! dpkg-query -W -f='${Status}' build-essential 2>/dev/null | grep -q 'install ok installed'; then
    build_deps=1
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
if [ "${#missing[@]}" -eq 0 ] && [ "$build_deps" -eq 0 ]; then
    exit 0
fi

export DEBIAN_FRONTEND=noninteractive
# On a fresh machine unattended-upgrades often holds dpkg's lock: wait for it.
lock=(-o DPkg::Lock::Timeout=600)
as_root apt-get "${lock[@]}" update -q
if [ "$build_deps" -eq 1 ]; then
    echo "Installing from Debian: the build dependencies in debian/control"
    as_root apt-get "${lock[@]}" build-dep -y -q --no-install-recommends "$ostrel_source_dir"
    as_root apt-get "${lock[@]}" install -y -q --no-install-recommends build-essential
fi
if [ "${#missing[@]}" -gt 0 ]; then
    echo "Installing from Debian: ${missing[*]}"
    as_root apt-get "${lock[@]}" install -y -q --no-install-recommends "${missing[@]}"
fi
