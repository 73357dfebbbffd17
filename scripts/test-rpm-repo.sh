#!/bin/bash
# The signed RPM repository that scripts/package.sh --rpm-repo writes, as
# dnf takes it with its own checks on (gpgcheck, repo_gpgcheck), in a
# minimal Debian 12 root holding rpm and dnf: added as the documents say,
# it installs the package, whose host answers; metadata changed after
# signing, metadata signed by another key and a package signed by another
# key are refused. The root's rpm database knows none of Debian's packages,
# so a stand-in package, from an unsigned repository of its own, provides
# the shell and loader the package requires. Signed with a throwaway key.
# Needs root; takes the RPM from build/packages, building it there when it
# is missing.
#
#   scripts/test-rpm-repo.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
[ "$(id -u)" -eq 0 ] || fail "$0 needs root, for the minimal Debian root"
scripts/install-deps.sh --rpm --deb-tests --repo
read_project
unset OSTREL_REPO_KEY

scratch_folder

echo "== the repository"
rm -rf build/repo/rpm build/repo/rpm-state
packages_built rpm
scripts/package.sh --rpm-repo >/dev/null
cp -a build/repo/rpm "$work/signed"
# The throwaway key package.sh signed with, and another one.
ours="$PWD/build/throwaway-signing-key"
theirs="$work/other-gnupg"
mkdir -m 0700 "$theirs"
GNUPGHOME=$theirs gpg --batch --quiet --passphrase '' --quick-generate-key \
    "Someone else <else@example.org>" rsa3072 sign never 2>/dev/null
sign_metadata() { # repository, keyring
    GNUPGHOME=$2 gpg --batch --yes --armor --detach-sign "$1/repodata/repomd.xml"
}

# The same repository: its metadata changed after signing; its metadata
# signed by another key; its package signed by another key (the metadata
# made again and signed by ours, so that only the package is wrong).
cp -a "$work/signed" "$work/tampered"
sed -i 's|<revision>|<revision>1|' "$work/tampered/repodata/repomd.xml"
cp -a "$work/signed" "$work/other-metadata-key"
sign_metadata "$work/other-metadata-key" "$theirs"
cp -a "$work/signed" "$work/other-package-key"
for rpm_file in "$work/other-package-key/packages/"*.rpm; do
    rpmsign --delsign "$rpm_file" >/dev/null
    GNUPGHOME=$theirs rpmsign --addsign --define "_gpg_name Someone else" \
        --define "__gpg $(command -v gpg)" "$rpm_file" >/dev/null 2>&1 \
        || fail "cannot sign with the other key"
done
createrepo_c --quiet --update "$work/other-package-key"
sign_metadata "$work/other-package-key" "$ours"

# What the Debian root already has, as dnf must see it.
mkdir -p "$work/base" "$work/base-repo"
printf '%s\n' "Name: root-base" "Version: 1" "Release: 1" "License: MIT" "BuildArch: noarch" \
    "Summary: What the root already has" "Provides: /bin/sh" "Provides: /bin/bash" \
    "Provides: rtld(GNU_HASH)" "%description" "The shell and loader of the root." "%files" \
    >"$work/base/root-base.recipe"
rpmbuild -bb --define "_topdir $work/base" "$work/base/root-base.recipe" >/dev/null 2>&1 \
    || fail "cannot build the stand-in package"
cp "$work"/base/RPMS/noarch/*.rpm "$work/base-repo/"
createrepo_c --quiet "$work/base-repo"

root="$work/root"
unpack_root "$root" "$(minimal_root 12:bookworm rpm,dnf)"
cp debian/tests/native-message "$root/tmp/"
cp -a "$work/base-repo" "$root/srv/base"
mkdir -p "$root/etc/yum.repos.d"
# Ours as docs/packaging.md adds it; the stand-in's, unsigned.
printf '%s\n' "[ostrel-browser-tunnel]" "name=Ostrel Browser Tunnel" \
    "baseurl=file:///srv/ostrel" "gpgcheck=1" "repo_gpgcheck=1" \
    "gpgkey=file:///srv/ostrel/RPM-GPG-KEY-ostrel" "" \
    "[root-base]" "name=What the root has" "baseurl=file:///srv/base" "gpgcheck=0" \
    >"$root/etc/yum.repos.d/ostrel-browser-tunnel.repo"
chroot "$root" rpm --initdb
dnf() { # arguments...: dnf in the root, with a fresh cache
    rm -rf "$root/var/cache/dnf"
    chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
        dnf -y --releasever=1 "$@" >"$work/dnf.log" 2>&1
}
serve() { # repository
    rm -rf "$root/srv/ostrel"
    cp -a "$work/$1" "$root/srv/ostrel"
}
refused() { # repository, what dnf must say
    serve "$1"
    if dnf install ostrel-browser-tunnel; then
        fail "dnf took the repository $1"
    fi
    grep -qi "$2" "$work/dnf.log" || { cat "$work/dnf.log" >&2; fail "no \"$2\" for $1"; }
    echo "$1: refused: $(grep -m1 -i "$2" "$work/dnf.log")"
}

echo "== dnf, with gpgcheck and repo_gpgcheck"
refused tampered "signature"
refused other-metadata-key "signature"
refused other-package-key "not correct for this package\|public key"
serve signed
dnf install ostrel-browser-tunnel || { cat "$work/dnf.log" >&2; fail "dnf install"; }
chroot "$root" sh -c ". /tmp/native-message;
    answers_ping /usr/libexec/ostrel-browser-tunnel/ostrel-browser-tunnel-host" \
    || fail "the host installed by dnf does not answer"
echo "dnf installed the package from the signed repository, its signatures checked; the host answers"

echo "== a change of signing key"
# The other key signs into the repository as published: the package
# already there is signed again by it, and both keys are published.
theirs_key=$(GNUPGHOME=$theirs gpg --batch --with-colons --list-secret-keys \
    | awk -F: '$1 == "fpr" { print $10; exit }')
ours_key=$(GNUPGHOME=$ours gpg --batch --with-colons --list-secret-keys \
    | awk -F: '$1 == "fpr" { print $10; exit }')
GNUPGHOME=$theirs OSTREL_REPO_KEY=$theirs_key scripts/package.sh --rpm-repo >"$work/rekey.log" 2>&1 \
    || { cat "$work/rekey.log" >&2; fail "publishing with another key"; }
published=$(GNUPGHOME=$theirs gpg --batch --with-colons --show-keys build/repo/rpm/RPM-GPG-KEY-ostrel \
    | awk -F: '$1 == "pub" { primary = 1 } $1 == "fpr" && primary { print $10; primary = 0 }' | sort)
[ "$published" = "$(printf '%s\n' "$ours_key" "$theirs_key" | sort)" ] \
    || fail "after the change, the published keys are $published, not the old and the new one"
# The package verifies against the new key alone.
mkdir "$work/keydb"
GNUPGHOME=$theirs gpg --batch --armor --export "$theirs_key" >"$work/new-key.asc"
rpmkeys --dbpath "$work/keydb" --import "$work/new-key.asc"
for rpm_file in build/repo/rpm/packages/*.rpm; do
    rpmkeys --dbpath "$work/keydb" --checksig "$rpm_file" | grep -q 'digests signatures OK' \
        || fail "$rpm_file is not signed by the new key: $(rpmkeys --dbpath "$work/keydb" --checksig "$rpm_file")"
done
GNUPGHOME=$theirs gpg --batch --quiet --verify build/repo/rpm/repodata/repomd.xml.asc \
    build/repo/rpm/repodata/repomd.xml 2>/dev/null || fail "the metadata is not signed by the new key"
rm -rf "$work/rekeyed"
cp -a build/repo/rpm "$work/rekeyed"
chroot "$root" rpm -e ostrel-browser-tunnel
serve rekeyed
dnf install ostrel-browser-tunnel || { cat "$work/dnf.log" >&2; fail "dnf install after the change of key"; }
echo "the package already published was signed again, both keys are published, and dnf installs it"
echo "== the RPM repository passed"
