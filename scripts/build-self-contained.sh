#!/bin/bash
# Builds the self-contained hosts from nothing but Debian's packages: a
# minimal static Qt from Debian's own qt6-base source package, cross-built
# for Windows x86-64 with mingw-w64 and built for Linux x86-64; then the
# project (host, stand-in client application, tests) against each, in
# build/windows and build/portable.
#
#   scripts/build-self-contained.sh [--windows] [--portable]   (both by default)
#
# Each job is a script of its own under scripts/self-contained/, which can
# be read and run alone:
#   enable-source-packages.sh   lists Debian's source packages for apt, apart
#   fetch-qt-source.sh          Qt's source, with Debian's patches
#   toolchains/                 the compilers for each target
#   build-qt.sh TARGET          the static Qt, built once and cached
# and the build folders are the CMake presets "windows" and "portable".
set -euo pipefail
cd "$(dirname "$0")/.."

targets=()
deps=(--static-qt)
for argument in "$@"; do
    case "$argument" in
        --windows) targets+=(windows) ;;
        --portable) targets+=(portable) ;;
        *) echo "usage: $0 [--windows] [--portable]" >&2; exit 2 ;;
    esac
done
[ "${#targets[@]}" -gt 0 ] || targets=(windows portable)
for target in "${targets[@]}"; do
    [ "$target" != windows ] || deps+=(--mingw)
done
scripts/install-deps.sh "${deps[@]}"

for target in "${targets[@]}"; do
    started=$SECONDS
    OSTREL_QT_PREFIX=$(scripts/self-contained/build-qt.sh "$target")
    export OSTREL_QT_PREFIX
    echo "Qt for $target: $OSTREL_QT_PREFIX ($((SECONDS - started)) s)"
    # Afresh: CMake keeps the toolchain of a folder's first configure, which
    # may be another Qt's (an older cache entry, say).
    cmake --preset "$target" --fresh >/dev/null
    cmake --build --preset "$target"
    echo "$target build done in $((SECONDS - started)) s"
done
