# shellcheck shell=bash
# Shared by the project's scripts, which source it:
#
#   as_root COMMAND...     runs a command as root: directly when root, else
#                          through sudo
#   fail TEXT...           says "FAIL: TEXT" and ends the script with status 1
#   read_project           sets `version` and `host_name` from
#                          packaging/project.cmake, where they are defined,
#                          and `next_version`, the one after it (for the
#                          upgrade tests)
#   tree_id                an id of what the source tree holds now,
#                          committed or not; fails outside a Git checkout
#   packages_built [--next] deb|tar|rpm...
#                          makes sure build/packages holds the packages of
#                          this tree (the release .deb with its -dbgsym, the
#                          tarball, the RPM; with --next, the next version's
#                          .deb), building with scripts/package.sh only what
#                          is missing or was built from another tree
#   local_debian_version VERSION [TIME]
#                          the Debian version of a local build of VERSION:
#                          VERSION-1~localYYYYMMDDTHHMMSS (TIME, or now, UTC)
#   manifest_path [FILE]   prints the "path" a native messaging manifest
#                          (FILE, or standard input) names, read by a JSON
#                          parser
#   ask, answers_ping      talk to a host as a browser does (from
#                          debian/tests/native-message, which the package's
#                          own tests use too)
#   wine_env               sets the project's Wine settings, for the prefix
#                          WINEPREFIX names
#   wine_prefix DIR        sets them for a Wine prefix in DIR and boots it
#   minimal_root NUMBER:CODENAME [PACKAGES [MMDEBSTRAP OPTION...]]
#                          a minimal Debian root, made once and cached;
#                          prints its tarball
#   test_root NAME         makes one minimal root the test scripts use, by
#                          its name in test_root_names
#   test_roots             makes every one of them
#   root_snapshot ROOT [PATH...]
#                          every file and folder in a root, for comparing
#   unpack_root DIR TARBALL
#                          a minimal root unpacked into DIR, with /proc,
#                          /dev and /dev/pts mounted for packages' scripts
#   unmount_roots DIR      undoes every mount below DIR
#   scratch_folder         a folder for the script in $work, removed at its
#                          end with every root mounted below it
#
# What is built once (static Qts, minimal roots) is kept in $ostrel_cache:
# $OSTREL_CACHE_DIR, by default ~/.cache/ostrel-browser-tunnel, outside the
# source tree.
ostrel_source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ostrel_cache=${OSTREL_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ostrel-browser-tunnel}
# shellcheck source=../debian/tests/native-message
. "$ostrel_source_dir/debian/tests/native-message"

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

read_project() {
    local key value
    while IFS='=' read -r key value; do
        case "$key" in
            version) version=$value ;;
            host_name) host_name=$value ;;
        esac
    done < <(cmake -P "$ostrel_source_dir/packaging/print-project.cmake")
    if [ -z "${version:-}" ] || [ -z "${host_name:-}" ]; then
        fail "cannot read the version and host name from packaging/project.cmake"
    fi
    next_version=${version%.*}.$((${version##*.} + 1))
}

# The commit, what differs from it and every file Git does not ignore,
# hashed together: two trees with the same id build the same packages.
tree_id() {
    (
        set -e
        cd "$ostrel_source_dir"
        git rev-parse --verify -q HEAD
        git diff HEAD --binary
        git ls-files -z --others --exclude-standard | xargs -0r sha256sum --
    ) | sha256sum | cut -c1-32
}

# The packages that the test scripts take from build/packages. The test
# command builds them once, in its check `packages`; a test script run alone
# builds here what is missing, through scripts/package.sh, which stamps each
# package with the tree it was built from (build/packages/.built/): a package
# of another tree, or of the same tree at another SOURCE_DATE_EPOCH, is
# built again.
packages_built() { # [--next] deb|tar|rpm...
    local asked=() kinds=() kind package tree v=$version
    if [ "${1:-}" = --next ]; then
        v=$next_version
        asked=(--version "$v")
        shift
    fi
    tree=$(tree_id 2>/dev/null) || tree=none
    for kind in "$@"; do
        case "$kind" in
            deb) package=ostrel-browser-tunnel_$v-1_amd64.deb ;;
            tar) package=ostrel-browser-tunnel-$v-linux-x86_64.tar.gz ;;
            rpm) package=ostrel-browser-tunnel-$v-1.x86_64.rpm ;;
            *) fail "packages_built: no kind $kind" ;;
        esac
        if [ -f "$ostrel_source_dir/build/packages/$package" ] \
            && [ "$(cat "$ostrel_source_dir/build/packages/.built/$package" 2>/dev/null)" \
                = "$tree ${SOURCE_DATE_EPOCH:-commit}" ]; then
            echo "$package: built from this tree already"
        else
            kinds+=("--$kind")
        fi
    done
    [ "${#kinds[@]}" -eq 0 ] && return
    echo "building ${kinds[*]} ${asked[*]} with scripts/package.sh: none in build/packages from this tree"
    "$ostrel_source_dir/scripts/package.sh" "${asked[@]}" "${kinds[@]}"
}

local_debian_version() { # version [time]
    echo "$1-1~local${2:-$(date -u +%Y%m%dT%H%M%S)}"
}

manifest_path() { # [file]; standard input without one
    jq -er '.path | strings' "$@"
}

# The settings every Wine run of the project shares, for the prefix that
# WINEPREFIX names.
wine_env() {
    export WINEDEBUG=-all
    # Wine maps file names, arguments and the paths given to it through the
    # locale: without one, nothing but ASCII gets through. C.UTF-8 is in
    # every Debian.
    export LC_ALL=C.UTF-8
    # No Mono or Gecko installers in a prefix that needs neither.
    export WINEDLLOVERRIDES="mscoree,mshtml="
    # Wine hands WINEQT_* to the program as QT_*: QtTest writes to the
    # debugger output otherwise, where nobody sees it.
    export WINEQT_FORCE_STDERR_LOGGING=1
}

wine_prefix() { # dir
    export WINEPREFIX=$1
    wine_env
    # Booted now, before any test: started by the first test, Wine's
    # background services would hold that test's output pipe open, and
    # whoever waits for it would wait for ever. The services keep running,
    # holding no pipe of anyone's.
    # Nothing of theirs may hold the caller's output either: a CTest fixture
    # would never end.
    mkdir -p "$WINEPREFIX"
    wineserver -p </dev/null >/dev/null 2>&1
    wine wineboot --init </dev/null >/dev/null 2>&1
}

# A minimal root of a Debian release (mmdebstrap's minbase), made once from
# Debian's archive and cached, as a tarball and gzipped for piuparts; with
# a comma-separated list of packages, a root that holds them as well (not
# gzipped).
minimal_root() { # number:codename [packages [mmdebstrap option...]]; prints the tarball
    local release=$1 include=${2:-}
    shift $(($# < 2 ? $# : 2))
    local base="$ostrel_cache/debian-${release%%:*}-minbase${include:+-${include//,/-}}.tar"
    mkdir -p "$ostrel_cache"
    if [ ! -f "$base" ]; then
        # Callers take the tarball's name from a command substitution, which
        # does not stop at a failure: nothing is cached or named then.
        mmdebstrap --quiet --variant=minbase ${include:+--include="$include"} "$@" --format=tar \
            "${release#*:}" "$base.new" >&2 || { rm -f "$base.new"; return 1; }
        mv "$base.new" "$base"
    fi
    if [ -z "$include" ] && { [ ! -f "$base.gz" ] || [ "$base.gz" -ot "$base" ]; }; then
        gzip -1 -c "$base" >"$base.gz.new"
        mv "$base.gz.new" "$base.gz"
    fi
    echo "$base"
}

# Every minimal root that the test scripts take (each names its own; keep
# this list in step), by the name of the test command's fixture that makes
# it ahead (packaging/tests/CMakeLists.txt).
test_root_names=(debian-11 debian-12 debian-13 debian-12-rpm-jq debian-12-rpm-dnf
    debian-12-git-sudo debian-14-spdx-tools)
test_root() { # name
    case "$1" in
        debian-11) minimal_root 11:bullseye ;;
        debian-12) minimal_root 12:bookworm ;;
        debian-13) minimal_root 13:trixie ;;
        debian-12-rpm-jq) minimal_root 12:bookworm rpm,jq ;;
        debian-12-rpm-dnf) minimal_root 12:bookworm rpm,dnf ;;
        debian-12-git-sudo) minimal_root 12:bookworm git,sudo ;;
        debian-14-spdx-tools)
            minimal_root 14:forky python3-spdx-tools --aptopt='Acquire::Check-Valid-Until "false"'
            ;;
        *) fail "test_root: no root $1" ;;
    esac >/dev/null
}
test_roots() {
    local name
    for name in "${test_root_names[@]}"; do
        test_root "$name"
    done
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

unpack_root() { # folder, tarball
    mkdir -p "$1"
    tar -xf "$2" -C "$1"
    mount -t proc proc "$1/proc"
    mount --bind /dev "$1/dev"
    mount --bind /dev/pts "$1/dev/pts"
    cp /etc/resolv.conf "$1/etc/resolv.conf"
}

unmount_roots() { # folder
    local mount
    # Innermost first; the folders of mktemp hold no space.
    for mount in $(findmnt -rn -o TARGET | grep "^$1/" | sort -r); do
        umount -l "$mount"
    done
}

scratch_folder() {
    work=$(mktemp -d)
    trap 'unmount_roots "$work"; rm -rf "$work"' EXIT
}
