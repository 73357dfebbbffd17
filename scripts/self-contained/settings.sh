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

# apt's options for Debian's source packages, kept apart from the machine's
# apt: a sources list, lists folder and cache of our own, in $cache/apt
# (enable-source-packages.sh fills them).
apt_private="$cache/apt"
mkdir -p "$apt_private/lists/partial" "$apt_private/cache/archives/partial" "$apt_private/parts"
# shellcheck disable=SC2034 # used by the scripts that source this one
apt_sources=(-o "Dir::Etc::SourceList=$apt_private/deb-src.sources"
    -o "Dir::Etc::SourceParts=$apt_private/parts"
    -o "Dir::State::Lists=$apt_private/lists"
    -o "Dir::Cache=$apt_private/cache"
    # apt's download user cannot write into the caller's folders.
    -o "APT::Sandbox::User=root")

# A minimal root of a Debian release (mmdebstrap's minbase), made once from
# Debian's archive and cached, as a tarball and gzipped for piuparts; with
# a comma-separated list of packages, a root that holds them as well (not
# gzipped).
minimal_root() { # number:codename [packages]; prints the tarball
    local base="$cache/debian-${1%%:*}-minbase${2:+-${2//,/-}}.tar"
    if [ ! -f "$base" ]; then
        mmdebstrap --quiet --variant=minbase ${2:+--include="$2"} --format=tar "${1#*:}" \
            "$base.new" >&2
        mv "$base.new" "$base"
    fi
    if [ -z "${2:-}" ] && { [ ! -f "$base.gz" ] || [ "$base.gz" -ot "$base" ]; }; then
        gzip -1 -c "$base" >"$base.gz.new"
        mv "$base.gz.new" "$base.gz"
    fi
    echo "$base"
}

# Every file and folder in a root, as paths under ".", but for the kernel's
# and the scratch folders and the paths given (as seen inside the root),
# each left out whole: for comparing a root before and after. Read from
# outside, so that a root without find can be looked at too.
root_snapshot() { # root [path...]
    local root=$1 path
    local prune=(-path ./proc -o -path ./dev -o -path ./tmp -o -path ./run)
    shift
    for path in "$@"; do
        prune+=(-o -path ".$path")
    done
    (cd "$root" && find . -xdev \( "${prune[@]}" \) -prune -o -print | sort)
}

. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
