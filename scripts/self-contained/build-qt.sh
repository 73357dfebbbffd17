#!/bin/bash
# Builds a minimal static Qt (QtCore, QtNetwork and QtTest, with the zlib
# and PCRE2 they bundle and the TLS backend QtNetwork links; no tool, no
# plugin but that one) for one target from Debian's Qt source, unless the
# cache has it, and prints its prefix.
#
#   scripts/self-contained/build-qt.sh portable|windows
#
# A Qt is keyed by its version, its options and its toolchain, built in a
# folder of the cache and moved into place only when complete. The first
# build takes some minutes on two cores. It is reproducible: no folder of
# the cache in what it compiles, every time stamp the one of the Qt source
# package's last changelog entry, and the prefix that Qt keeps in its
# libraries (and so in every program linked with them) a fixed name rather
# than the cache's folder, which would carry the builder's home.
set -euo pipefail
here=$(dirname "$0")
. "$here/settings.sh"

target=${1:-}
case "$target" in
    portable) toolchain_name=x86_64-linux-gnu ;;
    windows) toolchain_name=x86_64-w64-mingw32 ;;
    *) echo "usage: $0 portable|windows" >&2; exit 2 ;;
esac

source_dir=$("$here/fetch-qt-source.sh")

qt_features=(
    -DBUILD_SHARED_LIBS=OFF -DCMAKE_BUILD_TYPE=Release
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
    -DFEATURE_gui=OFF -DFEATURE_widgets=OFF -DFEATURE_opengl=OFF -DFEATURE_dbus=OFF
    -DFEATURE_sql=OFF -DFEATURE_xml=OFF -DFEATURE_concurrent=OFF -DFEATURE_printsupport=OFF
    -DFEATURE_icu=OFF -DFEATURE_openssl=OFF -DFEATURE_zstd=OFF -DFEATURE_brotli=OFF
    -DFEATURE_glib=OFF -DFEATURE_libproxy=OFF -DFEATURE_gssapi=OFF -DFEATURE_system_libb2=OFF
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_doubleconversion=OFF
    -DFEATURE_androiddeployqt=OFF
    # Classes that no program links, on Linux or Windows (their objects are
    # in no link of the portable or Windows build): without them every
    # program is the same, byte for byte but for a Windows program's link
    # time, and Qt builds faster.
    -DFEATURE_mimetype=OFF -DFEATURE_mimetype_database=OFF -DFEATURE_animation=OFF
    -DFEATURE_xmlstream=OFF -DFEATURE_xmlstreamreader=OFF -DFEATURE_xmlstreamwriter=OFF
    -DFEATURE_sharedmemory=OFF -DFEATURE_systemsemaphore=OFF
    -DFEATURE_proxymodel=OFF -DFEATURE_sortfilterproxymodel=OFF -DFEATURE_identityproxymodel=OFF
    -DFEATURE_transposeproxymodel=OFF -DFEATURE_concatenatetablesproxymodel=OFF
    -DFEATURE_stringlistmodel=OFF -DFEATURE_networkdiskcache=OFF -DFEATURE_dnslookup=OFF
)

# A Qt built with a toolchain file names it by its absolute path, so the
# file is copied to a fixed place in the cache, where every checkout finds
# it (without its comments, which change nothing).
mkdir -p "$cache/toolchains"
toolchain="$cache/toolchains/$toolchain_name.cmake"
grep -v '^#' "$here/toolchains/$toolchain_name.cmake" >"$toolchain.new"
if cmp -s "$toolchain.new" "$toolchain"; then rm "$toolchain.new"; else mv "$toolchain.new" "$toolchain"; fi

# Both builds are cross builds as far as Qt knows, so that both take moc and
# the other tools from Debian's Qt instead of building their own.
host_cmake_dir=$(dirname "$(dirname "$(dpkg -L qt6-base-dev | grep -m1 '/cmake/Qt6/Qt6Config.cmake$')")")
# The prefix Qt records; its CMake packages find their files relative to
# themselves wherever the prefix is moved.
recorded_prefix=/nonexistent/ostrel-static-qt
options=("${qt_features[@]}" -DCMAKE_INSTALL_PREFIX="$recorded_prefix"
    -DCMAKE_TOOLCHAIN_FILE="$toolchain"
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$host_cmake_dir"
    -DCMAKE_C_FLAGS="-ffile-prefix-map=$cache/=" -DCMAKE_CXX_FLAGS="-ffile-prefix-map=$cache/=")
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -STimestamp)
export SOURCE_DATE_EPOCH

key=$(printf '%s\n' "$target" "${options[@]}" | cat - "$toolchain" | sha256sum | cut -c1-12)
prefix="$cache/qt-$qt_upstream-$target-$key"

# Where this Qt comes from, for the software bill of materials of every
# program linked with it (packaging/sbom.cmake): the Debian source package,
# and the libraries Qt bundles, as its own qt_attribution.json files give
# them.
attribution() { # key, file: its first "key": "value" (the files are not all valid JSON)
    sed -n "s/.*\"$1\": *\"\([^\"]*\)\".*/\1/p" "$2" | head -n 1
}
write_origin() {
    local bundled="" component file
    for component in zlib pcre2 double-conversion; do
        file="$source_dir/src/3rdparty/$component/qt_attribution.json"
        bundled+="${bundled:+,}{\"name\":\"$component\",\"version\":\"$(attribution Version "$file")\""
        bundled+=",\"licenseId\":\"$(attribution LicenseId "$file")\",\"homepage\":\"$(attribution Homepage "$file")\"}"
    done
    printf '{"qtVersion":"%s","debianSourcePackage":"%s","debianVersion":"%s","bundled":[%s]}\n' \
        "$qt_upstream" "$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -SSource)" \
        "$qt_version" "$bundled" >"$1/ostrel-qt-origin.json"
}

# One build of a target at a time: a second caller waits, then finds it
# built.
exec {lock}>"$cache/build-$target.lock"
flock "$lock"
if [ -f "$prefix/.complete" ]; then
    # A Qt cached before its origin was written down gets it now.
    [ -f "$prefix/ostrel-qt-origin.json" ] || write_origin "$prefix"
    echo "$prefix"
    exit 0
fi

# One folder a target, the same in every build (the lock above keeps a
# second build out of it).
work="$cache/build-$target"
rm -rf "$work"
mkdir -p "$work"
echo "Building Qt $qt_upstream for $target in $work" >&2
cmake -S "$source_dir" -B "$work/build" -G Ninja "${options[@]}" >"$work/configure.log" 2>&1 \
    || { tail -40 "$work/configure.log" >&2; exit 1; }
cmake --build "$work/build" >"$work/build.log" 2>&1 || { tail -40 "$work/build.log" >&2; exit 1; }
# Staged under DESTDIR, then moved into place in one step.
DESTDIR="$work/stage" cmake --install "$work/build" >/dev/null
rm -rf "$prefix"
mv "$work/stage$recorded_prefix" "$prefix"
write_origin "$prefix"
touch "$prefix/.complete"
rm -rf "$work"
echo "$prefix"
