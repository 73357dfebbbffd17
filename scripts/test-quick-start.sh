#!/bin/bash
# Tests the quick start as a newcomer meets it: an ordinary account with
# sudo, in its own copy of this tree, runs `sudo scripts/try-host.sh`, then
# changes what `hello` answers and runs `scripts/try-host.sh` without sudo.
# Both runs must pass, the second must print the change (the package just
# built is the one installed), and the first must leave build/ the
# account's. Then the quick start is undone as the README says (purge the
# package, remove build/), and nothing of the project may be left on the
# machine. Needs root; purges an installed ostrel-browser-tunnel package.
#
#   scripts/test-quick-start.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

[ "$(id -u)" -eq 0 ] || fail "$0 needs root, to make the account it runs as"
scripts/install-deps.sh --quick-start
read_project

account=ostrel-newcomer
sudoers=/etc/sudoers.d/ostrel-newcomer
work=$(mktemp -d)
installed() {
    dpkg-query -W -f='${Status}' ostrel-browser-tunnel 2>/dev/null | grep -q installed
}
purge() {
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 purge -y -q \
        ostrel-browser-tunnel >/dev/null
}
# A run that fails half-way leaves nothing behind either.
cleanup() {
    ! installed || purge
    rm -f "$sudoers"
    if id "$account" >/dev/null 2>&1; then
        pkill -u "$account" 2>/dev/null || true
        userdel -r "$account" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# What the machine holds of ours outside the homes and scratch folders.
ours() {
    find /etc /usr /opt /var/lib/dpkg/info -xdev -iname '*ostrel*' 2>/dev/null | sort
}
if installed; then
    echo "purging the ostrel-browser-tunnel package installed before"
    purge
fi

useradd --create-home --shell /bin/bash "$account"
echo "$account ALL=(ALL) NOPASSWD: ALL" >"$sudoers"
chmod 0440 "$sudoers"
home=$(getent passwd "$account" | cut -d: -f6)
checkout="$home/ostrel-browser-tunnel"
# The tree as it stands, tracked and new files, without what is ignored
# (build folders, node_modules).
mkdir "$checkout"
git ls-files -z --cached --others --exclude-standard \
    | tar --null -T - -cf - | tar -xf - -C "$checkout"
chown -R "$account:" "$checkout"
ours >"$work/before"

as_newcomer() {
    (cd "$checkout" && runuser -u "$account" -- env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
        HOME="$home" LANG=C.UTF-8 "$@")
}

echo "== the quick start through sudo"
as_newcomer sudo scripts/try-host.sh 2>&1 | tee "$work/first" | tail -n 12
[ "${PIPESTATUS[0]}" -eq 0 ] || fail "the quick start through sudo failed"
hello="\"protocols\":[\"awg31\",\"wireguard\",\"vless-reality\"],\"version\":\"$version\""
grep -qF -- "$hello" "$work/first" || fail "the first run printed no hello answer"
not_theirs=$(find "$checkout/build" ! -user "$account" -print -quit)
[ -z "$not_theirs" ] || fail "after the run through sudo, $not_theirs is not $account's"

echo "== an edit to hello, then the quick start without sudo"
source_file="$checkout/src/dispatch/browser_tunnel_native_host.cpp"
sed -i 's|QStringLiteral("vless-reality")}}|QStringLiteral("vless-reality"), QStringLiteral("newcomer-edit")}}|' \
    "$source_file"
grep -q newcomer-edit "$source_file" || fail "the edit to hello found nothing to change"
as_newcomer scripts/try-host.sh 2>&1 | tee "$work/second" | tail -n 12
[ "${PIPESTATUS[0]}" -eq 0 ] || fail "the quick start without sudo, after one through sudo, failed"
grep -qF -- '"vless-reality","newcomer-edit"]' "$work/second" \
    || fail "the second run did not print the edited hello: it tested another host"

echo "== undoing the quick start"
purge
rm -rf "$checkout/build"
ours >"$work/after"
diff -u "$work/before" "$work/after" || fail "the quick start left files behind once undone"
echo "PASS: the quick start through sudo and without, an edit showing, nothing left once undone"
