#!/bin/bash
# The whole test suite: installs what the build and the tests need, builds
# with warnings as errors and runs every test through CTest, each build
# folder by its CMake workflow preset (CMakePresets.json): the main build
# with the browser tests, the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, each fuzzer for a bounded time, the portable
# Linux build against a minimal static Qt, the Windows build and both of its
# installers under Wine, the release Debian package, installed, upgraded
# and purged in minimal Debian 11, 12 and 13 (autopkgtest and piuparts),
# the tarball's install.sh and uninstall.sh in a minimal Debian 11, the RPM
# installed and removed with rpm in a minimal Debian 12, the packages built
# a second time elsewhere and compared byte for byte, their software bills
# of materials validated, the signed apt and RPM repositories taken by apt
# and dnf in minimal roots, and the quick start
# as a newcomer runs it in a minimal Debian 12 (through sudo, then after an
# edit without).
#
#   scripts/test.sh          everything, as CI runs it
#   scripts/test.sh --quick  the edit-build-test loop: no installs, only the
#                            default preset, without the browser tests and
#                            the test that waits out the 50-second start limit
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
for argument in "$@"; do
    case "$argument" in
        --quick) quick=1 ;;
        *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
    esac
done
CTEST_PARALLEL_LEVEL=$(nproc)
export CTEST_PARALLEL_LEVEL

current_stage=
stage_started=$SECONDS
stage() {
    if [ -n "$current_stage" ]; then
        echo "== $current_stage took $((SECONDS - stage_started)) s"
    fi
    current_stage=$1
    stage_started=$SECONDS
    [ -z "$1" ] || echo "== $1"
}

if [ "$quick" -eq 1 ]; then
    stage "building and testing"
    cmake --workflow --preset default
else
    stage "installing dependencies"
    scripts/install-deps.sh --tests --browser --wine
    (cd tests/browser && npm ci --no-audit --no-fund)

    stage "building and testing, with the browser tests"
    cmake --workflow --preset full

    stage "building and testing with the sanitizers"
    cmake --workflow --preset sanitize

    stage "building the fuzzers, and fuzzing"
    cmake --workflow --preset fuzz

    stage "building the self-contained hosts (a static Qt is built once, then cached)"
    scripts/build-self-contained.sh --portable --windows

    stage "testing the portable build"
    ctest --preset portable

    stage "testing the Windows build under Wine"
    ctest --preset windows

    stage "testing the Windows installers under Wine"
    scripts/test-msi.sh

    stage "testing the release Debian package in minimal Debian 11, 12 and 13"
    scripts/test-deb.sh

    stage "testing the tarball for other distributions in a minimal Debian 11"
    scripts/test-tarball.sh

    stage "testing the RPM in a minimal Debian 12 with rpm"
    scripts/test-rpm.sh

    stage "building the packages twice, elsewhere and as another user, and comparing them"
    scripts/test-reproducible.sh

    stage "validating the software bills of materials"
    scripts/test-sbom.sh

    stage "testing the signed apt repository in minimal Debian 11, 12 and 13"
    scripts/test-apt-repo.sh

    stage "testing the signed RPM repository through dnf"
    scripts/test-rpm-repo.sh

    stage "testing the quick start in a minimal Debian 12: through sudo, then after an edit to hello without"
    scripts/test-quick-start.sh
fi

stage ""
echo "== all stages passed in $SECONDS s"
