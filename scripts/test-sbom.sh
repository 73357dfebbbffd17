#!/bin/bash
# The software bills of materials of every package that carries the static
# Qt (the release .deb, the tarball, the RPM and, where built, the Windows
# installers): each installed copy and each copy shipped next to a package
# is parsed and validated as SPDX 2.3 by SPDX's own tools (pyspdxtools, from
# Debian's python3-spdx-tools, in a minimal root of the Debian release that
# has them), and holds the NTIA minimum elements; the copy next to a package
# names that package's checksum. Takes the Linux packages from
# build/packages, building there what is missing.
#
#   scripts/test-sbom.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
[ "$(id -u)" -eq 0 ] || fail "$0 needs root, for the minimal Debian root"
scripts/install-deps.sh --deb-tests --rpm
read_project
packages=build/packages
deb="ostrel-browser-tunnel_$version-1_amd64.deb"
tarball="ostrel-browser-tunnel-$version-linux-x86_64.tar.gz"
rpm="ostrel-browser-tunnel-$version-1.x86_64.rpm"
packages_built deb tar rpm

scratch_folder
documents="$work/documents"
mkdir "$documents"

echo "== the copies next to the packages name the packages' checksums"
installed=/usr/share/doc/ostrel-browser-tunnel/ostrel-browser-tunnel.spdx.json
for package in "$deb" "$tarball" "$rpm" \
    $(cd "$packages" && ls "ostrel-browser-tunnel-$version-"*.msi 2>/dev/null); do
    [ -f "$packages/$package.spdx.json" ] || fail "no $package.spdx.json"
    cp "$packages/$package.spdx.json" "$documents/"
    sum=$(sha256sum <"$packages/$package" | cut -d' ' -f1)
    jq -e --arg sum "$sum" --arg name "$package" '.packages[0] | .packageFileName == $name
        and any(.checksums[]; .algorithm == "SHA256" and .checksumValue == $sum)' \
        "$documents/$package.spdx.json" >/dev/null || fail "$package.spdx.json does not name $sum"
    echo "$package.spdx.json: $sum"
done
# The installed copies, from inside each package.
dpkg-deb --fsys-tarfile "$packages/$deb" | tar -xOf - ".$installed" >"$documents/installed-deb.spdx.json"
tar -xzOf "$packages/$tarball" "${tarball%.tar.gz}/${installed#/usr/}" \
    >"$documents/installed-tarball.spdx.json"
(cd "$work" && rpm2cpio "$OLDPWD/$packages/$rpm" | cpio --quiet -id ".$installed")
cp "$work$installed" "$documents/installed-rpm.spdx.json"

echo "== SPDX's own validation, and the NTIA minimum elements"
root="$work/root"
# Debian ships spdx-tools from its release 14 on. The archive reached here
# may serve that testing release with a Release file past its Valid-Until
# date: its signature is still checked.
unpack_root "$root" "$(minimal_root 14:forky python3-spdx-tools \
    --aptopt='Acquire::Check-Valid-Until "false"')"
cp -r "$documents" "$root/tmp/"
for document in "$documents"/*.spdx.json; do
    name=$(basename "$document")
    chroot "$root" env -i PATH=/usr/bin:/bin pyspdxtools -i "/tmp/documents/$name" \
        >"$work/validation.log" 2>&1 || { cat "$work/validation.log" >&2; fail "$name is not valid SPDX"; }
    echo "$name: valid SPDX $(jq -r .spdxVersion "$document")"
done
python3 tests/packaging/ntia_minimum_elements.py "$documents"/*.spdx.json
echo "== the software bills of materials passed"
