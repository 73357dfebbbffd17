#!/bin/bash
# Tests the quick start as a newcomer meets it, where nothing is installed
# yet: a minimal Debian 12 root (minbase, cached like the package tests'
# roots) holding only git and sudo besides, with an ordinary account that
# may use sudo. In its own copy of this tree, the account runs
# `sudo scripts/try-host.sh`, then changes what `hello` answers and runs
# `scripts/try-host.sh` without sudo. Both runs must pass, the second must
# print the change (the package just built is the one installed), and the
# first must leave build/ the account's. Then the quick start is undone as
# the README says (purge the package, remove build/), and nothing of the
# project may be left in the root. No earlier stage of the test command
# can hide a package the quick start forgets to install: the root has none
# of them. Needs root, and Debian's archive for the root's apt.
#
#   scripts/test-quick-start.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

[ "$(id -u)" -eq 0 ] || fail "$0 needs root, for the minimal Debian root"
scripts/install-deps.sh --quick-start
read_project

account=ostrel-newcomer
work=$(mktemp -d)
root="$work/root"
cleanup() {
    local mount
    for mount in "$root/dev/pts" "$root/dev" "$root/proc"; do
        ! mountpoint -q "$mount" 2>/dev/null || umount -l "$mount"
    done
    rm -rf "$work"
}
trap cleanup EXIT

mkdir "$root"
tar -xf "$(minimal_root 12:bookworm git,sudo)" -C "$root"
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
# The root reaches Debian's archive as this machine does.
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
in_root() {
    chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"
}

in_root useradd --create-home --shell /bin/bash "$account"
echo "$account ALL=(ALL) NOPASSWD: ALL" >"$root/etc/sudoers.d/$account"
chmod 0440 "$root/etc/sudoers.d/$account"
home=/home/$account
checkout="$home/ostrel-browser-tunnel"
# The tree as it stands, tracked and new files, without what is ignored
# (build folders, node_modules).
mkdir "$root$checkout"
git ls-files -z --cached --others --exclude-standard \
    | tar --null -T - -cf - | tar -xf - -C "$root$checkout"
in_root chown -R "$account:" "$checkout"

# What the root holds of ours outside the homes and scratch folders.
ours() {
    (cd "$root" && find etc usr opt var/lib/dpkg/info -xdev -iname '*ostrel*' 2>/dev/null | sort)
}
ours >"$work/before"

as_newcomer() {
    in_root runuser -u "$account" -- env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
        HOME="$home" LANG=C.UTF-8 bash -c 'cd "$0" && exec "$@"' "$checkout" "$@"
}

echo "== the quick start through sudo, in a minimal Debian 12"
as_newcomer sudo scripts/try-host.sh 2>&1 | tee "$work/first" | tail -n 12
[ "${PIPESTATUS[0]}" -eq 0 ] || fail "the quick start through sudo failed"
hello="\"protocols\":[\"awg31\",\"wireguard\",\"vless-reality\"],\"version\":\"$version\""
grep -qF -- "$hello" "$work/first" || fail "the first run printed no hello answer"
not_theirs=$(in_root find "$checkout/build" ! -user "$account" -print -quit)
[ -z "$not_theirs" ] || fail "after the run through sudo, $not_theirs is not $account's"

echo "== an edit to hello, then the quick start without sudo"
source_file="$root$checkout/src/dispatch/browser_tunnel_native_host.cpp"
sed -i 's|QStringLiteral("vless-reality")}}|QStringLiteral("vless-reality"), QStringLiteral("newcomer-edit")}}|' \
    "$source_file"
grep -q newcomer-edit "$source_file" || fail "the edit to hello found nothing to change"
as_newcomer scripts/try-host.sh 2>&1 | tee "$work/second" | tail -n 12
[ "${PIPESTATUS[0]}" -eq 0 ] || fail "the quick start without sudo, after one through sudo, failed"
grep -qF -- '"vless-reality","newcomer-edit"]' "$work/second" \
    || fail "the second run did not print the edited hello: it tested another host"

echo "== undoing the quick start"
in_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 purge -y -q \
    ostrel-browser-tunnel >/dev/null
rm -rf "$root$checkout/build"
ours >"$work/after"
diff -u "$work/before" "$work/after" || fail "the quick start left files behind once undone"
echo "PASS: the quick start in a minimal Debian 12, through sudo and without, an edit showing," \
    "nothing left once undone"
