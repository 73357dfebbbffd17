#!/bin/bash
# Builds the release Debian package (with its -dbgsym package), the tarball
# and the RPM twice from one commit and compares them byte for byte: once
# in this tree, and once in a clone of the commit in another folder, later,
# as another user (a user namespace's uid that no account has), with
# another umask, locale and time zone. On a difference it shows diffoscope's
# report and fails. Both builds take the static Qt from the cache, which
# scripts/self-contained/build-qt.sh builds reproducibly in its turn.
#
#   scripts/test-reproducible.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. scripts/lib.sh
scripts/install-deps.sh --deb --rpm --static-qt --reproducible
read_project
[ -z "$(git status --porcelain --untracked-files=no)" ] \
    || fail "the tree has changes that are not committed: two builds of one commit need a commit"

scratch_folder
artefacts=("ostrel-browser-tunnel_$version-1_amd64.deb"
    "ostrel-browser-tunnel-dbgsym_$version-1_amd64.deb"
    "ostrel-browser-tunnel-$version-linux-x86_64.tar.gz"
    "ostrel-browser-tunnel-$version-1.x86_64.rpm")
# One build of the packages in a tree, under a umask, through a launcher
# that sets everything else. The test suite ran in the stages before:
# neither build runs it again.
build() { # log, tree, umask, launcher...
    local log=$1 tree=$2 mask=$3
    shift 3
    "$@" bash -c 'umask "$1" && cd "$2" && DEB_BUILD_OPTIONS=nocheck \
        scripts/package.sh --deb --tar --rpm' build "$mask" "$tree" >"$log" 2>&1 \
        || { tail -40 "$log" >&2; fail "the build in $tree failed"; }
}

echo "== build A: in this tree, as $(id -un), umask 022, C.UTF-8, UTC"
build "$work/a.log" "$root" 022 env TZ=UTC LC_ALL=C.UTF-8
mkdir "$work/a"
for artefact in "${artefacts[@]}"; do
    cp "build/packages/$artefact" "$work/a/"
done

echo "== build B: in a clone elsewhere, as uid 4321, umask 002, C, UTC-14"
# (rpmbuild takes no folder with a space in its name.)
clone="$work/elsewhere/ostrel-browser-tunnel"
git clone -q --no-hardlinks "$root" "$clone"
mkdir "$work/home"
# The user namespace gives the build a uid and gid of its own, while this
# account's cache stays readable to it.
build "$work/b.log" "$clone" 002 unshare --user --map-user=4321 --map-group=4321 \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$work/home" USER=builder LOGNAME=builder \
    TZ=UTC-14 LC_ALL=C OSTREL_CACHE_DIR="$ostrel_cache"

echo "== the two builds compared"
differ=0
for artefact in "${artefacts[@]}"; do
    if cmp -s "$work/a/$artefact" "$clone/build/packages/$artefact"; then
        echo "$artefact: the same bytes ($(sha256sum <"$work/a/$artefact" | cut -c1-16)...)"
    else
        differ=1
        echo "$artefact differs:"
        (cd "$work" && diffoscope --text - --max-report-size 200000 "a/$artefact" \
            "$clone/build/packages/$artefact" || true) | head -150
    fi
done
[ "$differ" -eq 0 ] || fail "the two builds differ"
echo "== the packages are reproducible"
