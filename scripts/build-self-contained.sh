#!/usr/bin/env bash
# Builds the self-contained hosts from nothing but Debian's packages: a
# minimal static Qt, cross-built for Windows x86-64 with mingw-w64 and built
# for Linux x86-64, from Debian's own qt6-base source package; then the
# project (host, stand-in client application, tests) against each, in
# build/windows and build/portable.
#
#   scripts/build-self-contained.sh [--windows] [--portable]   (both by default)
#
# Each Qt is kept in a cache outside the source tree, keyed by Qt's version
# and the options it was built with, so that a second run skips it
# ($OSTREL_CACHE_DIR, by default ~/.cache/ostrel-browser-tunnel). A Qt is
# built in a temporary folder and moved into the cache only when complete.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

targets=()
for argument in "$@"; do
    case "$argument" in
        --windows) targets+=(windows) ;;
        --portable) targets+=(portable) ;;
        *) echo "usage: $0 [--windows] [--portable]" >&2; exit 2 ;;
    esac
done
[ "${#targets[@]}" -gt 0 ] || targets=(windows portable)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

scripts/install-deps.sh
need=(dpkg-dev qt6-base-dev-tools)
for target in "${targets[@]}"; do
    [ "$target" != windows ] || need+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64)
done
missing=()
for package in "${need[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
        || missing+=("$package")
done
if [ "${#missing[@]}" -gt 0 ]; then
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
        "${missing[@]}"
fi

cache=${OSTREL_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ostrel-browser-tunnel}
mkdir -p "$cache"

# The host tools (moc and the rest) come from Debian's Qt, so the source must
# be the very same version.
qt_version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
qt_upstream=${qt_version%%+*}
host_cmake_dir=$(dirname "$(dirname "$(dpkg -L qt6-base-dev | grep -m1 '/cmake/Qt6/Qt6Config.cmake$')")")

# --- Qt's source, as Debian ships it, with Debian's patches applied -------
source_dir="$cache/src/qtbase-$qt_version"
if [ ! -f "$source_dir/.complete" ]; then
    if ! apt-get source --print-uris "qt6-base=$qt_version" >/dev/null 2>&1; then
        # Debian's source packages, for the archives already configured.
        sources=/etc/apt/sources.list.d/ostrel-deb-src.sources
        {
            for file in /etc/apt/sources.list.d/*.sources; do
                [ -e "$file" ] || continue
                [ "$file" != "$sources" ] || continue
                awk 'BEGIN { RS = ""; ORS = "" }
                {
                    n = split($0, lines, "\n"); deb = 0; out = ""
                    for (i = 1; i <= n; i++) {
                        if (lines[i] ~ /^Types:/ && (" " substr(lines[i], 7) " ") ~ / deb /) {
                            deb = 1; lines[i] = "Types: deb-src"
                        }
                        if (lines[i] !~ /^#/) out = out lines[i] "\n"
                    }
                    if (deb) print out "\n"
                }' "$file"
            done
        } >"$cache/deb-src.sources"
        if [ -f /etc/apt/sources.list ] && grep -q '^deb ' /etc/apt/sources.list; then
            sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >"$cache/deb-src.list"
            as_root cp "$cache/deb-src.list" /etc/apt/sources.list.d/ostrel-deb-src.list
        fi
        [ ! -s "$cache/deb-src.sources" ] || as_root cp "$cache/deb-src.sources" "$sources"
        as_root apt-get update -q
    fi
    download=$(mktemp -d "$cache/download.XXXXXX")
    (cd "$download" && apt-get source -q "qt6-base=$qt_version")
    rm -rf "$source_dir"
    mkdir -p "$cache/src"
    mv "$download"/qt6-base-*/ "$source_dir"
    rm -rf "$download"
    touch "$source_dir/.complete"
fi

# --- A minimal static Qt: QtCore, QtNetwork and QtTest, nothing else ------
qt_features=(
    -DBUILD_SHARED_LIBS=OFF -DCMAKE_BUILD_TYPE=Release
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
    -DFEATURE_gui=OFF -DFEATURE_widgets=OFF -DFEATURE_opengl=OFF -DFEATURE_dbus=OFF
    -DFEATURE_sql=OFF -DFEATURE_xml=OFF -DFEATURE_concurrent=OFF -DFEATURE_printsupport=OFF
    -DFEATURE_icu=OFF -DFEATURE_openssl=OFF -DFEATURE_zstd=OFF -DFEATURE_brotli=OFF
    -DFEATURE_glib=OFF -DFEATURE_libproxy=OFF -DFEATURE_gssapi=OFF -DFEATURE_system_libb2=OFF
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_doubleconversion=OFF
    -DFEATURE_androiddeployqt=OFF
)

# The toolchain files stay at a fixed place in the cache: a Qt built with one
# names it by its absolute path. Both builds are cross builds as far as Qt
# knows, so that both take moc and the other tools from Debian's Qt instead
# of building their own.
mkdir -p "$cache/toolchains"
write_toolchain() {
    local file="$cache/toolchains/$1.cmake"
    cat >"$file.new"
    if cmp -s "$file.new" "$file"; then rm "$file.new"; else mv "$file.new" "$file"; fi
    echo "$file"
}
windows_toolchain=$(write_toolchain x86_64-w64-mingw32 <<'TOOLCHAIN'
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
TOOLCHAIN
)
linux_toolchain=$(write_toolchain x86_64-linux-gnu <<'TOOLCHAIN'
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
TOOLCHAIN
)
host_tools=(-DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$host_cmake_dir")

# Builds Qt for one target with a toolchain file unless the cache has it;
# prints its prefix.
build_qt() {
    local target=$1
    local toolchain=$2
    shift 2
    local options=("${qt_features[@]}" -DCMAKE_TOOLCHAIN_FILE="$toolchain" "${host_tools[@]}" "$@")
    local key
    key=$(printf '%s\n' "$target" "${options[@]}" | cat - "$toolchain" | sha256sum | cut -c1-12)
    local prefix="$cache/qt-$qt_upstream-$target-$key"
    if [ -f "$prefix/.complete" ]; then
        echo "$prefix"
        return
    fi
    local work
    work=$(mktemp -d "$cache/build-$target.XXXXXX")
    echo "Building Qt $qt_upstream for $target in $work" >&2
    cmake -S "$source_dir" -B "$work/build" -G Ninja -DCMAKE_INSTALL_PREFIX="$prefix" \
        "${options[@]}" >"$work/configure.log" 2>&1 \
        || { tail -40 "$work/configure.log" >&2; return 1; }
    cmake --build "$work/build" >"$work/build.log" 2>&1 || { tail -40 "$work/build.log" >&2; return 1; }
    # Staged under DESTDIR, so that every path inside is already the final
    # one, then moved into place in one step.
    DESTDIR="$work/stage" cmake --install "$work/build" >/dev/null
    rm -rf "$prefix"
    mv "$work/stage$prefix" "$prefix"
    touch "$prefix/.complete"
    rm -rf "$work"
    echo "$prefix"
}

# Configures the project in `dir` against the Qt at `qt`. CMake keeps the
# toolchain file of a build folder's first configure, so a folder made with
# another Qt (an older cache entry, say) is started afresh.
configure_project() {
    local dir=$1 qt=$2
    shift 2
    if [ -f "$dir/CMakeCache.txt" ] \
        && ! grep '^CMAKE_TOOLCHAIN_FILE:' "$dir/CMakeCache.txt" | grep -qF "=$qt/"; then
        rm -rf "$dir"
    fi
    "$qt/bin/qt-cmake" -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DOSTREL_WERROR=ON "$@" >/dev/null
}

for target in "${targets[@]}"; do
    started=$SECONDS
    case "$target" in
        windows)
            qt=$(build_qt windows "$windows_toolchain")
            echo "Qt for Windows: $qt ($((SECONDS - started)) s)"
            # -static: only Windows' own DLLs are imported, not even libgcc's.
            configure_project build/windows "$qt" -DCMAKE_EXE_LINKER_FLAGS=-static \
                -DCMAKE_CROSSCOMPILING_EMULATOR=wine
            cmake --build build/windows
            ;;
        portable)
            qt=$(build_qt portable "$linux_toolchain")
            echo "Qt for portable Linux: $qt ($((SECONDS - started)) s)"
            # The C++ runtime linked in as well: resolving its symbols at
            # every start cost more than the rest of the loader's work. The
            # executable stays position-independent, so that it keeps the
            # address randomisation that -no-pie would give up for a
            # millisecond.
            configure_project build/portable "$qt" -DOSTREL_PORTABLE_CHECK=ON \
                -DCMAKE_EXE_LINKER_FLAGS="-static-libstdc++ -static-libgcc"
            cmake --build build/portable
            ;;
    esac
    echo "$target build done in $((SECONDS - started)) s"
done
