#!/bin/bash
# Tests the release Debian package as users' machines take it, in minimal
# roots of Debian 11, 12 and 13 (minbase, cached between runs), so that
# nothing this machine happens to have installed can stand in for a missing
# dependency. Debian's own tools do the most of it, in each:
#   autopkgtest (debian/tests) installs the package and checks that every
#     system-wide manifest leads to a host that answers, and that the doctor
#     finds it;
#   piuparts installs and purges it, then upgrades to it from the previous
#     version (from a local archive) and purges it, and checks that nothing
#     is left behind.
# What they do not cover is checked here, in a Debian 12 root: the links
# the maintainer scripts make under /etc/opt and /etc/chromium (they lead to
# a host that answers, an upgrade keeps them, a remove leaves nothing that
# names the host), and the maintainer scripts beside a file and a dangling
# link where folders should be and an administrator's own manifest, which
# must end configured and leave all three as they were. Needs root; builds
# both packages first.
#
#   scripts/test-deb.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/self-contained/settings.sh

[ "$(id -u)" -eq 0 ] || fail "$0 needs root, for the minimal Debian roots"
scripts/install-deps.sh --deb --deb-tests

read_project
later=${version%.*}.$((${version##*.} + 1))
package=ostrel-browser-tunnel

work=$(mktemp -d)
root="$work/root"
cleanup() {
    local mount
    for mount in "$work"/*/dev/pts "$work"/*/dev "$work"/*/proc; do
        ! mountpoint -q "$mount" || umount -l "$mount"
    done
    rm -rf "$work"
}
trap cleanup EXIT

echo "== the packages, $version and $later"
scripts/package.sh --deb --version "$later" >/dev/null
mv "build/packages/${package}_$later-1_amd64.deb" "$work/"
scripts/package.sh --deb >/dev/null
cp "build/packages/${package}_$version-1_amd64.deb" "$work/"

# The Debian releases the package must install on (minimal_root, in
# settings.sh, makes and caches their roots).
releases=(11:bullseye 12:bookworm 13:trixie)
# A root made from one, with what a package's scripts expect mounted.
make_root() { # folder, tarball
    mkdir "$1"
    tar -xf "$2" -C "$1"
    mount -t proc proc "$1/proc"
    mount --bind /dev "$1/dev"
    mount --bind /dev/pts "$1/dev/pts"
    cp /etc/resolv.conf "$1/etc/resolv.conf"
}

in_root() {
    chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"
}
# Every folder and file, but for what apt and dpkg keep for themselves.
snapshot() {
    root_snapshot "$root" /var/cache /var/lib/apt /var/lib/dpkg /var/log /etc/ld.so.cache \
        | grep -v '^\./etc/[a-z]*-$' # the backups of passwd and its kin, after a user came and went
}
# apt-get in the root, its chatter kept for when it fails.
apt_in_root() {
    in_root apt-get -y -q "$@" >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get $*"; }
}
# Every system-wide manifest the package makes, as the browser table gives
# them: the links its maintainer scripts make, and the Firefox family's
# files it ships.
system_manifests() {
    in_root sh -c "while read -r kind folder; do echo \"\$folder/$host_name.json\"; \
        done </usr/share/ostrel-browser-tunnel/system-manifest-links; \
        dpkg -L $package | grep '/native-messaging-hosts/$host_name.json\$'"
}
# Where the links lead, for comparing before and after an upgrade.
link_targets() {
    local link
    for link in $(system_manifests); do
        in_root readlink "$link" || true
    done
}

# Follows each manifest (all of them by default) to the host it names and
# exchanges a ping with it.
check_manifests() {
    printf '\x1b\x00\x00\x00{"id":"1","command":"ping"}' >"$root/tmp/ping"
    printf '\x20\x00\x00\x00{"id":"1","ok":true,"result":{}}' >"$work/pong"
    local manifest
    # shellcheck disable=SC2046 # the paths hold no space
    [ $# -gt 0 ] || set -- $(system_manifests)
    for manifest in "$@"; do
        in_root test -r "$manifest" || fail "no manifest at $manifest"
        local host
        host=$(in_root cat "$manifest" | manifest_path)
        in_root test -x "$host" || fail "$manifest names $host, which is not there"
        in_root "$host" <"$root/tmp/ping" >"$work/answer" || fail "$host failed"
        cmp -s "$work/answer" "$work/pong" || fail "$host answered: $(od -c "$work/answer")"
        echo "$manifest -> $host: ping answered"
    done
}
# Nothing outside dpkg's own records may name the host.
check_nothing_names_the_host() {
    local left
    left=$(in_root sh -c "find /etc /usr /var/lib -xdev -path /var/lib/dpkg -prune -o \
        \( -name '*ostrel*' -o -lname '*ostrel*' \) -print")
    [ -z "$left" ] || fail "left behind: $left"
}

# The tests the autopkgtest runs, and what it reads of the source: debian/
# alone, not the whole tree with its build folders.
mkdir "$work/source"
cp -r debian "$work/source/"

# The previous version, offered by a local archive as a user's mirror would
# offer it, for piuparts' upgrade test.
archive="$work/archive"
mkdir "$archive"
cp "$work/${package}_$version-1_amd64.deb" "$archive/"
(cd "$archive" && apt-ftparchive packages . >Packages)

for release in "${releases[@]}"; do
    name="Debian ${release%%:*} (${release#*:})"
    base=$(minimal_root "$release")

    echo "== $name, autopkgtest: the installed package works"
    make_root "$work/autopkgtest-${release%%:*}" "$base"
    autopkgtest --apt-upgrade "$work/${package}_$version-1_amd64.deb" "$work/source/" \
        -- chroot "$work/autopkgtest-${release%%:*}" >"$work/autopkgtest.log" 2>&1 \
        || { tail -60 "$work/autopkgtest.log" >&2; fail "autopkgtest on $name"; }
    echo "autopkgtest passed: $(grep -E '^[a-z-]+ +PASS' "$work/autopkgtest.log" | sort -u \
        | tr -s ' ')"

    echo "== $name, piuparts: install, upgrade from $version, purge; nothing left behind"
    # Debian 13's debconf leaves its temporary folder behind whatever the
    # package; piuparts of Debian 12 does not know to pass over it yet.
    piuparts --basetgz="$base.gz" --distribution="${release#*:}" \
        --mirror="http://deb.debian.org/debian main" --ignore=/var/cache/debconf/tmp.ci/ \
        --bindmount="$archive" --extra-repo="deb [trusted=yes] file://$archive ./" \
        "$work/${package}_$later-1_amd64.deb" >"$work/piuparts.log" 2>&1 \
        || { grep -E 'ERROR|FAIL' "$work/piuparts.log" | tail -40 >&2; fail "piuparts on $name"; }
    grep -q 'PASS: Installation, upgrade and purging tests' "$work/piuparts.log" \
        || fail "piuparts did not test the upgrade from $version on $name"
    echo "piuparts passed: installation, upgrade and purging"
done

echo "== Debian 12, the links under /etc/opt and /etc/chromium: install $version"
make_root "$root" "$(minimal_root 12:bookworm)"
cp "$work"/*.deb "$root/tmp/"
apt_in_root update
apt_in_root install "/tmp/${package}_$version-1_amd64.deb"
check_manifests
links_before=$(link_targets)

echo "== upgrade to $later"
apt_in_root install "/tmp/${package}_$later-1_amd64.deb"
[ "$(in_root dpkg-query -W -f='${Version}' "$package")" = "$later-1" ] || fail "not upgraded"
check_manifests
links_after=$(link_targets)
[ "$links_before" = "$links_after" ] || fail "the links changed in the upgrade"

echo "== remove"
apt_in_root remove "$package"
check_nothing_names_the_host
apt_in_root purge --autoremove "$package"

echo "== odd entries, an administrator's own manifest and own link to ours"
# A file where a folder should be and a dangling link stop nothing else;
# what the administrator put in place is neither replaced nor removed: a
# manifest of their own, and a link of their own to our manifest, kept
# through install, remove, reinstall and remove.
shared_manifest=/usr/share/ostrel-browser-tunnel/chromium/$host_name.json
in_root sh -c "mkdir -p /etc/opt /etc/chromium/native-messaging-hosts \
    /etc/opt/chrome/native-messaging-hosts \
    && echo in-the-way >/etc/opt/edge && ln -s /nonexistent /etc/opt/vivaldi \
    && echo administrators-own >/etc/chromium/native-messaging-hosts/$host_name.json \
    && ln -s $shared_manifest /etc/opt/chrome/native-messaging-hosts/$host_name.json"
odd_before=$(snapshot)
odd_entries() {
    in_root sh -c "cat /etc/opt/edge; readlink /etc/opt/vivaldi; \
        cat /etc/chromium/native-messaging-hosts/$host_name.json; \
        readlink /etc/opt/chrome/native-messaging-hosts/$host_name.json"
}
entries_before=$(odd_entries)
apt_in_root install "/tmp/${package}_$version-1_amd64.deb"
[ "$(in_root dpkg-query -W -f='${Status}' "$package")" = "install ok installed" ] \
    || fail "not configured beside odd entries"
check_manifests "/etc/opt/chrome/native-messaging-hosts/$host_name.json" \
    "/etc/opt/brave/native-messaging-hosts/$host_name.json"
[ "$(odd_entries)" = "$entries_before" ] || fail "install changed: $(odd_entries)"
apt_in_root remove "$package"
[ "$(odd_entries)" = "$entries_before" ] || fail "remove changed: $(odd_entries)"
apt_in_root install "/tmp/${package}_$version-1_amd64.deb"
[ "$(odd_entries)" = "$entries_before" ] || fail "reinstall changed: $(odd_entries)"
apt_in_root remove "$package"
[ "$(odd_entries)" = "$entries_before" ] || fail "the second remove changed: $(odd_entries)"
apt_in_root purge --autoremove "$package"
odd_after=$(snapshot)
if [ "$odd_before" != "$odd_after" ]; then
    fail "install and purge beside odd entries left the root changed:" \
        "$(diff <(echo "$odd_before") <(echo "$odd_after") || true)"
fi
echo "== the Debian package passed"
