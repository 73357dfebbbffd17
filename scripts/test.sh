#!/bin/bash
# The whole test suite: installs what the build and the tests need, builds
# with warnings as errors and runs every test through CTest: the main build
# with the browser tests, the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, each fuzzer for a bounded time, the portable
# Linux build against a minimal static Qt, the Windows build and both of its
# installers under Wine, and the Debian package, installed, upgraded and
# purged in a minimal Debian 12.
#
#   scripts/test.sh          everything, as CI runs it
#   scripts/test.sh --quick  the edit-build-test loop: no installs, only the
#                            main build, without the browser tests and the
#                            test that waits out the 50-second start limit
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/build-folders.sh

quick=0
for argument in "$@"; do
    case "$argument" in
        --quick) quick=1 ;;
        *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
    esac
done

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

ctest_filter=()
if [ "$quick" -eq 0 ]; then
    stage "installing dependencies"
    scripts/install-deps.sh --tests --browser --wine
    (cd tests/browser && npm ci --no-audit --no-fund)
    export OSTREL_BROWSER_TESTS=ON
else
    ctest_filter=(-LE 'browser|slow')
fi

stage "building"
configure_build_folder test
cmake --build build/test

stage "testing"
ctest --test-dir build/test --output-on-failure -j "$(nproc)" "${ctest_filter[@]}"

if [ "$quick" -eq 0 ]; then
    stage "building with the sanitizers"
    configure_build_folder sanitize
    cmake --build build/sanitize

    stage "testing with the sanitizers"
    # Any report ends the process with an error, which fails the test.
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --test-dir build/sanitize --output-on-failure -j "$(nproc)"

    stage "building the fuzzers"
    configure_build_folder fuzz
    cmake --build build/fuzz

    stage "fuzzing"
    ctest --test-dir build/fuzz --output-on-failure -j "$(nproc)"

    stage "building the self-contained hosts (a static Qt is built once, then cached)"
    scripts/build-self-contained.sh --portable --windows

    stage "testing the portable build"
    ctest --test-dir build/portable --output-on-failure -j "$(nproc)"

    stage "testing the Windows build under Wine"
    scripts/test-windows.sh

    stage "testing the Windows installers under Wine"
    scripts/test-msi.sh

    stage "testing the Debian package in a minimal Debian 12"
    scripts/test-deb.sh
fi

stage ""
echo "== all stages passed in $SECONDS s"
