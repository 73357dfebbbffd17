#!/bin/bash
# The signed apt repository that scripts/package.sh --apt-repo writes, as a
# user takes it, in minimal roots of Debian 11, 12 and 13: added with
# signed-by, it installs the package, whose host answers; a newer version
# published into it comes with apt-get upgrade, the links and manifests
# still right; a Release file changed after signing, and one signed by
# another key, are refused. Signed with a throwaway key. Needs root; takes
# the release package in two versions from build/packages, building there
# what is missing.
#
#   scripts/test-apt-repo.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
[ "$(id -u)" -eq 0 ] || fail "$0 needs root, for the minimal Debian roots"
scripts/install-deps.sh --deb --deb-tests --repo
read_project
later=$next_version
package=ostrel-browser-tunnel
unset OSTREL_REPO_KEY

scratch_folder

echo "== the repository with $version, then with $later published into it"
rm -rf build/repo/apt build/repo/apt-state
packages_built deb
packages_built --next deb
scripts/package.sh --apt-repo >/dev/null
cp -a build/repo/apt "$work/first"
scripts/package.sh --version "$later" --apt-repo >/dev/null
cp -a build/repo/apt "$work/later"
[ -s "$work/later/dists/stable/InRelease" ] && [ -s "$work/later/dists/stable/Release.gpg" ] \
    || fail "the repository is not signed"

# The same, its Release changed after signing: in InRelease, and in Release
# beside its detached signature with InRelease gone.
cp -a "$work/later" "$work/tampered"
sed -i 's/^Label: .*/Label: Someone else/' "$work/tampered/dists/stable/InRelease"
cp -a "$work/later" "$work/tampered-detached"
rm "$work/tampered-detached/dists/stable/InRelease"
sed -i 's/^Label: .*/Label: Someone else/' "$work/tampered-detached/dists/stable/Release"
# The same, signed by another key.
cp -a "$work/later" "$work/other-key"
export GNUPGHOME="$work/other-gnupg"
mkdir -m 0700 "$GNUPGHOME"
gpg --batch --quiet --passphrase '' --quick-generate-key "Someone else <else@example.org>" \
    rsa3072 sign never 2>/dev/null
release="$work/other-key/dists/stable/Release"
gpg --batch --yes --clearsign -o "${release%/*}/InRelease" "$release"
gpg --batch --yes --armor --detach-sign -o "$release.gpg" "$release"
unset GNUPGHOME

for debian in 11:bullseye 12:bookworm 13:trixie; do
    echo "== Debian ${debian%%:*} (${debian#*:})"
    root="$work/root-${debian%%:*}"
    unpack_root "$root" "$(minimal_root "$debian")"
    in_root() {
        chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"
    }
    # Our repository alone, added as the documents say: its key in
    # /usr/share/keyrings, named by signed-by.
    rm -f "$root/etc/apt/sources.list" "$root"/etc/apt/sources.list.d/*
    cp "$work/first/ostrel-archive-keyring.gpg" "$root/usr/share/keyrings/"
    echo "deb [signed-by=/usr/share/keyrings/ostrel-archive-keyring.gpg] file:/srv/ostrel stable main" \
        >"$root/etc/apt/sources.list.d/ostrel.list"
    cp debian/tests/native-message "$root/tmp/"
    serve() { # repository
        rm -rf "$root/srv/ostrel"
        cp -a "$work/$1" "$root/srv/ostrel"
    }
    apt_get() {
        in_root apt-get -q -y "$@" >"$work/apt.log" 2>&1
    }
    # The version installed, its host answering, and every manifest where it
    # belongs: the links for all users, and Firefox's file.
    check_installed() { # version
        [ "$(in_root dpkg-query -W -f='${Version}' $package)" = "$1-1" ] \
            || fail "not $1: $(in_root dpkg-query -W -f='${Version}' $package)"
        in_root sh -c ". /tmp/native-message
            name=$host_name.json
            answers_ping /usr/libexec/$package/ostrel-browser-tunnel-host || exit 1
            while read -r kind folder; do
                [ \"\$(readlink \"\$folder/\$name\")\" = /usr/share/$package/chromium/\$name ] || exit 1
            done </usr/share/$package/system-manifest-links
            grep -q /usr/libexec/$package/ /usr/lib/mozilla/native-messaging-hosts/\$name" \
            || fail "the host or its manifests are not right after installing $1"
    }
    # An update that must fail, and why. A machine that already has the
    # repository's lists keeps them, with a warning; one that has none, as
    # here, gets nothing.
    refused() { # repository, what apt must say
        serve "$1"
        rm -rf "$root/var/lib/apt/lists"
        if apt_get update; then
            fail "apt-get update took the repository $1"
        fi
        grep -q "$2" "$work/apt.log" || { cat "$work/apt.log" >&2; fail "no \"$2\" for $1"; }
        echo "$1: refused: $(grep -m1 -i "$2" "$work/apt.log")"
    }

    serve first
    apt_get update || { cat "$work/apt.log" >&2; fail "apt-get update"; }
    apt_get install "$package" || { cat "$work/apt.log" >&2; fail "apt-get install"; }
    check_installed "$version"
    echo "installed $version from the repository: the host answers, the manifests are in place"

    serve later
    apt_get update || { cat "$work/apt.log" >&2; fail "apt-get update"; }
    apt_get upgrade || { cat "$work/apt.log" >&2; fail "apt-get upgrade"; }
    check_installed "$later"
    echo "apt-get upgrade took $later: the host answers, the manifests are in place"

    refused tampered "not signed\|BADSIG\|invalid"
    refused tampered-detached "not signed\|BADSIG\|invalid"
    refused other-key "NO_PUBKEY\|not signed"
    unmount_roots "$root"
done
echo "== the apt repository passed"
