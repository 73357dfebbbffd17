#!/bin/bash
# Tests the RPM in a minimal Debian 12 root that holds rpm (and jq, for the
# test): rpm -i, then the same test as the Debian package's autopkgtest
# (every system-wide manifest, the links %post made and the files the
# package ships, leads to a host that answers ping and hello; the doctor
# finds the host answering through them), then rpm -e, which must leave the
# root as it was. Also checks that the package requires no more than a
# shell and bash. Needs root; takes the RPM from build/packages, building it
# there when it is missing.
#
#   scripts/test-rpm.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

[ "$(id -u)" -eq 0 ] || fail "$0 needs root, for the minimal Debian root"
scripts/install-deps.sh --deb-tests --rpm
read_project
packages_built rpm
rpm_file="build/packages/ostrel-browser-tunnel-$version-1.x86_64.rpm"

# What the package asks of the system: a shell and bash for its scripts,
# the ELF loader's hash style (rpm's own note on any ELF program), and
# rpm's own features. Nothing that differs between distributions.
unexpected=$(rpm -qpR "$rpm_file" \
    | grep -vxE '/bin/sh|/bin/bash|rtld\(GNU_HASH\)|rpmlib\(.*\) <= .*' || true)
[ -z "$unexpected" ] || fail "the RPM requires more than a shell and bash: $unexpected"
echo "the RPM requires: $(rpm -qpR "$rpm_file" | grep -v '^rpmlib' | sort -u | tr '\n' ' ')"

work=$(mktemp -d)
root="$work/root"
cleanup() {
    ! mountpoint -q "$root/proc" || umount -l "$root/proc"
    rm -rf "$work"
}
trap cleanup EXIT
mkdir "$root"
tar -xf "$(minimal_root 12:bookworm rpm,jq)" -C "$root"
mount -t proc proc "$root/proc"
cp "$rpm_file" debian/tests/installed-host debian/tests/native-message "$root/tmp/"
in_root() {
    chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@"
}
# Every folder and file, but for rpm's database (Debian's rpm keeps it in
# the home).
snapshot() {
    root_snapshot "$root" /var/lib/rpm /root/.rpmdb
}
# Fedora's filesystem package owns the licences' folder, as every other
# package expects; Debian has none.
mkdir -p "$root/usr/share/licenses"

before=$(snapshot)
# The root's rpm database knows none of the root's own packages, bash
# among them, so rpm cannot see that what the package requires is there.
in_root rpm -i --nodeps "/tmp/$(basename "$rpm_file")"
echo "installed with rpm -i"
in_root sh /tmp/installed-host
in_root rpm -e ostrel-browser-tunnel
after=$(snapshot)
[ "$before" = "$after" ] \
    || fail "rpm -e left the root changed: $(diff <(echo "$before") <(echo "$after") || true)"
echo "PASS: the RPM installs, answers through every manifest, and rpm -e leaves nothing"
