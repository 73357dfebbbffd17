# Sourced by the steps of the self-contained builds: where their cache is
# and which Qt they build.
#
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

# Everything built from Qt's source is kept in the project's cache, outside
# the source tree, so that a second run, or another checkout, skips it.
cache=$ostrel_cache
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
