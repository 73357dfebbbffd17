# Sourced by the steps of the self-contained builds: where their cache is
# and which Qt they build.
#
# Everything built from Qt's source is kept outside the source tree, in
# $OSTREL_CACHE_DIR (by default ~/.cache/ostrel-browser-tunnel), so that a
# second run, or another checkout, skips it.
cache=${OSTREL_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ostrel-browser-tunnel}
mkdir -p "$cache"

# moc and Qt's other host tools come from Debian's Qt, so the source must be
# the very same version as the installed qt6-base-dev.
qt_version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
qt_upstream=${qt_version%%+*}
qt_source_dir="$cache/src/qtbase-$qt_version"

. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
