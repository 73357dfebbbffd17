#!/bin/bash
# Builds the release Debian package (with its -dbgsym package), the tarball
# and the RPM a second time from one commit and compares them byte for byte
# with the first build, the one in build/packages (built there now when it
# is missing or of another tree): the second in a clone of the commit in
# another folder, later, as another user (a throwaway account made for the
# run and removed after it), with another umask, locale and time zone. On a
# difference it shows diffoscope's report and fails. Both builds take the
# static Qt from the cache, which scripts/self-contained/build-qt.sh builds
# reproducibly in its turn, at the cache's own path (a cached Qt is made
# for its cache's folder, and the -dbgsym package names the folder of its
# headers): the account reaches it through a group made with it. No user
# namespace is needed, which neither a chroot nor a container's default
# policy allows.
#
#   scripts/test-reproducible.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. scripts/lib.sh
[ "$(id -u)" -eq 0 ] || fail "$0 needs root, to build as another account"
scripts/install-deps.sh --deb --rpm --static-qt --reproducible
read_project
[ -z "$(git status --porcelain --untracked-files=no)" ] \
    || fail "the tree has changes that are not committed: two builds of one commit need a commit"

artefacts=("ostrel-browser-tunnel_$version-1_amd64.deb"
    "ostrel-browser-tunnel-dbgsym_$version-1_amd64.deb"
    "ostrel-browser-tunnel-$version-linux-x86_64.tar.gz"
    "ostrel-browser-tunnel-$version-1.x86_64.rpm")

echo "== build A: in this tree, as $(id -un) (build/packages)"
packages_built deb tar rpm

builder=ostrel-rebuild
comment="throwaway account of scripts/test-reproducible.sh"
scratch_folder
cleanup() {
    ! id "$builder" >/dev/null 2>&1 || userdel --force "$builder" \
        || echo "could not remove the account $builder" >&2
    unmount_roots "$work"
    rm -rf "$work"
}
trap cleanup EXIT
# The folders below are the account's; the scratch folder lets it through.
chmod 0711 "$work"
mkdir "$work/a"
for artefact in "${artefacts[@]}"; do
    cp "build/packages/$artefact" "$work/a/"
done

echo "== build B: in a clone elsewhere, as a throwaway account, umask 002, C.UTF-8, UTC-14"
# One such build at a time on a machine: they share the account and what
# is lent to it.
exec {one_at_a_time}>"$ostrel_cache/rebuild.lock"
flock "$one_at_a_time"
# An account of that name left by a run cut short is removed; another one
# stops the test.
if id "$builder" >/dev/null 2>&1; then
    [ "$(getent passwd "$builder" | cut -d: -f5)" = "$comment" ] \
        || fail "an account $builder exists that this script did not make"
    userdel --force "$builder"
fi
useradd --system --user-group --comment "$comment" --home-dir "$work/home" --no-create-home \
    --shell /usr/sbin/nologin "$builder"
# (rpmbuild takes no folder with a space in its name.)
clone="$work/elsewhere/ostrel-browser-tunnel"
git clone -q --no-hardlinks "$root" "$clone"
mkdir "$work/home"
chown -R "$builder:" "$work/elsewhere" "$work/home"

# The account's group may pass each folder above the cache that others may
# not (root's home), and write the two things in it that build-qt.sh writes:
# its lock, and the folder of toolchains. Each is given back after the
# build, or when the test fails. Only what is root's, and gives no other
# group any right, is lent.
lent=()
lend() { # path, permissions for the group
    local owner group mode
    read -r owner group mode < <(stat -L -c '%u %g %a' "$1")
    if [ "$owner" -ne 0 ] || { [ "$group" -ne 0 ] && [ $((8#$mode & 070)) -ne 0 ]; }; then
        fail "cannot lend $1 to $builder: it is not root's alone; set OSTREL_CACHE_DIR to a folder that is"
    fi
    lent+=("$(stat -L -c '%a %g' "$1") $1")
    chgrp "$builder" "$1"
    chmod "g+$2" "$1"
}
give_back() {
    local entry mode group path
    for entry in "${lent[@]}"; do
        read -r mode group path <<<"$entry"
        chgrp "$group" "$path"
        chmod "$mode" "$path"
    done
    lent=()
}
trap 'give_back; cleanup' EXIT
folder=
IFS=/ read -ra parts <<<"${ostrel_cache#/}"
for part in "${parts[@]}"; do
    folder+=/$part
    [ $((8#$(stat -L -c %a "$folder") & 1)) -eq 1 ] || lend "$folder" x
done
touch "$ostrel_cache/build-portable.lock"
lend "$ostrel_cache/build-portable.lock" rw
lend "$ostrel_cache/toolchains" rwx

# The second build compiles every file itself (CCACHE_DISABLE, which
# scripts/compiler-cache.sh honours): objects taken from the first build's
# compiler cache would hide a compiler output that is not reproducible.
build='umask 002 && cd "$1" && DEB_BUILD_OPTIONS=nocheck scripts/package.sh --deb --tar --rpm'
setpriv --reuid="$builder" --regid="$builder" --clear-groups \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$work/home" USER="$builder" LOGNAME="$builder" \
    TZ=UTC-14 LC_ALL=C.UTF-8 OSTREL_CACHE_DIR="$ostrel_cache" CCACHE_DISABLE=1 \
    bash -c "$build" build "$clone" >"$work/b.log" 2>&1 \
    || { tail -40 "$work/b.log" >&2; fail "the build in $clone failed"; }
give_back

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
