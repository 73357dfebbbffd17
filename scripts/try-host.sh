#!/usr/bin/env bash
# Quick start: installs what the build needs, builds the host in Release and
# talks to it once as a browser would, printing each request and response.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_BUILD_TESTS=OFF
cmake --build build/release

echo
echo "Talking to the host as a browser would:"
build/release/tools/native-call/ostrel-native-call \
    --host build/release/src/ostrel-browser-tunnel-host \
    '{"id":"1","command":"ping"}' \
    '{"id":"2","command":"hello"}'
