#!/bin/bash
# Runs the Windows build's test suite (build/windows) under Wine, in a
# private Wine prefix booted before the first test.
set -euo pipefail
cd "$(dirname "$0")/.."

prefix_dir=$(mktemp -d)
export WINEPREFIX="$prefix_dir/wine"
export WINEDEBUG=-all
# Wine hands WINEQT_* to the program as QT_*: QtTest writes to the debugger
# output otherwise, where nobody sees it.
export WINEQT_FORCE_STDERR_LOGGING=1
# No Mono or Gecko installers in a prefix that needs neither.
export WINEDLLOVERRIDES="mscoree=;mshtml="
cleanup() {
    wineserver -k 2>/dev/null || true
    rm -rf "$prefix_dir"
}
trap cleanup EXIT

# Boot the prefix now: started by the first test, Wine's background services
# would hold that test's output pipe open and CTest would wait for ever.
mkdir -p "$WINEPREFIX"
wineserver -p
# Its services keep running for the tests, holding no pipe of theirs.
wine wineboot --init </dev/null >/dev/null 2>&1

ctest --test-dir build/windows --output-on-failure -j "$(nproc)" "$@"
