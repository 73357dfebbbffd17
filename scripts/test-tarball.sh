#!/bin/bash
# Tests the tarball for other distributions in a minimal Debian 11 root
# (minbase, cached like test-deb.sh's): install.sh --system as root, every
# manifest it made leading to a host that answers, then uninstall.sh
# leaving the root as it was; and install.sh --user as an ordinary account,
# its Firefox manifest leading to a host that answers, then uninstall.sh
# leaving the home as it was. Needs root; builds the tarball first.
#
#   scripts/test-tarball.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/self-contained/settings.sh

if [ "$(id -u)" -ne 0 ]; then
    echo "$0: needs root, for the minimal Debian root" >&2
    exit 1
fi
scripts/install-deps.sh --deb-tests
read_project
scripts/package.sh --tar >/dev/null
name="ostrel-browser-tunnel-$version-linux-x86_64"

work=$(mktemp -d)
root="$work/root"
cleanup() {
    ! mountpoint -q "$root/proc" || umount -l "$root/proc"
    rm -rf "$work"
}
trap cleanup EXIT

echo "== a minimal Debian 11"
base="$cache/debian-11-minbase.tar"
if [ ! -f "$base" ]; then
    mmdebstrap --quiet --variant=minbase --format=tar bullseye "$base.new"
    mv "$base.new" "$base"
fi
mkdir "$root"
tar -xf "$base" -C "$root"
mount -t proc proc "$root/proc"
cp "build/packages/$name.tar.gz" "$root/tmp/"

in_root() {
    chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@"
}
as_tester() {
    in_root runuser -u tester -- env HOME=/home/tester "$@"
}
# Every folder and file, but for the scratch folders.
snapshot() {
    in_root find / -xdev \( -path /proc -o -path /tmp -o -path /dev -o -path /run \) -prune \
        -o -print | sort
}
printf '\x1b\x00\x00\x00{"id":"1","command":"ping"}' >"$root/tmp/ping"
printf '\x20\x00\x00\x00{"id":"1","ok":true,"result":{}}' >"$work/pong"
# Follows a manifest in the root to its host, and pings it (as `runner`).
answers() { # manifest, runner...
    local manifest=$1 host
    shift
    host=$(in_root cat "$manifest" | manifest_path) || fail "$manifest is no manifest"
    "$@" "$host" <"$root/tmp/ping" >"$work/answer" || fail "$host failed"
    cmp -s "$work/answer" "$work/pong" || fail "$host answered: $(od -c "$work/answer")"
    echo "$manifest -> $host: ping answered"
}

echo "== install.sh --system, then uninstall.sh"
before=$(snapshot)
in_root bash -c "cd /tmp && tar -xzf $name.tar.gz && ./$name/install.sh --system" >/dev/null
linked=0
while read -r kind folder; do
    if in_root test -L "$folder/$host_name.json"; then
        answers "$folder/$host_name.json" in_root
        linked=$((linked + 1))
    elif [ "$kind" = chromium ] || [[ "$folder" == /usr/lib/mozilla/* ]]; then
        fail "install.sh --system made no $folder/$host_name.json"
    fi
done <build/portable/packaging/system-manifest-folders-by-kind
in_root /opt/ostrel-browser-tunnel/uninstall.sh --system >/dev/null
after=$(snapshot)
[ "$before" = "$after" ] \
    || fail "uninstall.sh left the root changed: $(diff <(echo "$before") <(echo "$after") || true)"
echo "uninstall.sh removed all that install.sh --system made ($linked manifests)"

echo "== install.sh --user, then uninstall.sh"
in_root useradd --create-home tester
home_before=$(in_root find /home/tester | sort)
as_tester bash -c "cd && tar -xzf /tmp/$name.tar.gz && ./$name/install.sh --user" >/dev/null
answers "/home/tester/.mozilla/native-messaging-hosts/$host_name.json" as_tester
as_tester bash -c "\$HOME/.local/lib/ostrel-browser-tunnel/uninstall.sh --user && rm -r \$HOME/$name" \
    >/dev/null
home_after=$(in_root find /home/tester | sort)
[ "$home_before" = "$home_after" ] \
    || fail "uninstall.sh left the home changed: $(diff <(echo "$home_before") \
        <(echo "$home_after") || true)"
echo "uninstall.sh removed all that install.sh --user made"
echo "== the tarball passed"
