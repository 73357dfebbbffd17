#!/bin/bash
# Builds the packages into build/packages/:
#
#   ostrel-browser-tunnel_<version>-1_amd64.deb    the Debian package (with its
#                                                  -dbgsym package beside it):
#                                                  the release one, its host
#                                                  and doctor fully static; with
#                                                  --system-qt, on the
#                                                  distribution's own Qt
#   ostrel-browser-tunnel-<version>-linux-x86_64.tar.gz   for every other Linux:
#                                                  the static host and doctor,
#                                                  with install.sh (--system
#                                                  or --user) and uninstall.sh
#   ostrel-browser-tunnel-<version>-1.x86_64.rpm   for Fedora and its kin: the
#                                                  same static host and doctor,
#                                                  in the Fedora layout
#   ostrel-browser-tunnel-<version>-x64.msi        the Windows installer, for all
#                                                  users (Program Files, HKLM)
#   ostrel-browser-tunnel-<version>-x64-per-user.msi   for the current user
#                                                  (local programs, HKCU)
#
#   scripts/package.sh [--deb] [--tar] [--rpm] [--msi] [--system-qt] [--version V] [--local]
#                      [--built] [--apt-repo] [--rpm-repo]   (every kind by default)
#
# The release .deb, the tarball and the RPM take their programs from one
# build, the portable one (build/portable: the release configuration, fully
# static), which the script builds first with scripts/build-self-contained.sh
# (nothing to do where it is up to date). --built takes build/portable as it
# stands instead: the test command passes it, having built and tested that
# folder for this tree, which must then not change before its suite runs.
#
# --apt-repo publishes the release .deb of this version (built now with
# --deb, or earlier) into the signed apt repository build/repo/apt (suite
# stable, component main; reprepro), --rpm-repo the RPM into the signed RPM
# repository build/repo/rpm (rpmsign, createrepo_c, repomd.xml signed). Each
# repository keeps what was published before, and has the public key
# beside it. OSTREL_REPO_KEY names the signing key in the caller's GnuPG
# keyring; without it, a throwaway key made once in
# build/throwaway-signing-key (never under build/repo) signs, for tests and
# trying out. After a change of key, the RPMs already published are signed
# again, and the keys published before are published beside the new one
# for that version. OSTREL_REPO_URL is where the vendor publishes
# build/repo (https://packages.ostrel.org by default), which the RPM
# repository's .repo file names.
#
# --version sets the packages' version (the project's by default), for
# trying upgrades: the Debian package's changelog gets an entry for it
# through dch. --local gives the Debian package a revision of its own,
# <version>-1~local<UTC time>, which sorts above every earlier local build
# and below the release itself, so that apt always installs a new one. The
# Debian package is built by dpkg-buildpackage from a copy of the tree inside
# build/ (it writes its results beside the tree), installing the portable
# build (debian/rules, OSTREL_BUILD), then checked with lintian; with
# --system-qt, it is built from the copy's source. The RPM is built by
# rpmbuild from the recipe that CMake fills in from
# packaging/rpm/ostrel-browser-tunnel.rpm-recipe.in, installing the same
# build, then checked with rpmlint. The installers are built by wixl from the
# Windows build of scripts/build-self-contained.sh; when OSTREL_SIGN_CERT,
# OSTREL_SIGN_KEY and OSTREL_SIGN_PASSWORD_FILE name the packager's
# certificate, key and a file holding the key's password, the host is signed
# before it goes into them, and then each installer (Authenticode, with
# osslsigncode; no timestamp, which would need the network).
#
# The packages are reproducible: every time stamp in them is
# SOURCE_DATE_EPOCH, by default the time of the last commit (or, outside a
# Git checkout, of debian/changelog's last entry), and nothing in them
# depends on the build's folder, user, umask, locale or time zone.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

usage() {
    echo "usage: $0 [--deb] [--tar] [--rpm] [--msi] [--system-qt] [--version V] [--local] [--built]" \
        "[--apt-repo] [--rpm-repo]" >&2
    exit 2
}
. scripts/lib.sh
read_project
project_version=$version
kinds=()
repos=()
system_qt=0
local_build=0
built=0
while [ $# -gt 0 ]; do
    case "$1" in
        --deb) kinds+=(deb) ;;
        --msi) kinds+=(msi) ;;
        --tar) kinds+=(tar) ;;
        --rpm) kinds+=(rpm) ;;
        --system-qt) system_qt=1 ;;
        --local) local_build=1 ;;
        --built) built=1 ;;
        --apt-repo) repos+=(apt) ;;
        --rpm-repo) repos+=(rpm) ;;
        --version)
            [ $# -ge 2 ] && [[ "$2" =~ ^[0-9]+(\.[0-9]+)*$ ]] || usage
            version=$2
            shift
            ;;
        *) usage ;;
    esac
    shift
done
# With only repositories named, they publish what an earlier run built.
[ "${#kinds[@]}" -gt 0 ] || [ "${#repos[@]}" -gt 0 ] || kinds=(deb tar rpm msi)
# Each package built is stamped with the tree it came from and the time
# asked for, so that the test scripts take it rather than build it again
# (packages_built, in scripts/lib.sh). Outside a Git checkout, none is.
tree=$(tree_id 2>/dev/null) || tree=
stamp="$tree ${SOURCE_DATE_EPOCH:-commit}"
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null) \
        || SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$root/debian/changelog" -STimestamp)
fi
export SOURCE_DATE_EPOCH
out="$root/build/packages"
mkdir -p "$out"
# Moves a package built into build/packages; it is stamped once everything
# asked for is built, its bill of materials included.
delivered=()
deliver() { # file
    local name
    name=$(basename "$1")
    rm -f "$out/.built/$name"
    mv "$1" "$out/"
    delivered+=("$name")
    echo "built $out/$name"
}

# The portable build, which the release packages take their programs from,
# made once per run. It is built as the test command's build.portable builds
# it, without this script's SOURCE_DATE_EPOCH, so that the tested build and
# a rebuild elsewhere are made alike.
portable=$root/build/portable
portable_ready=$built
portable_build() {
    if [ "$portable_ready" -eq 0 ]; then
        env -u SOURCE_DATE_EPOCH scripts/build-self-contained.sh --portable
        portable_ready=1
    fi
    [ -f "$portable/cmake_install.cmake" ] \
        || fail "no portable build in $portable: build it with scripts/build-self-contained.sh --portable"
}

build_deb() {
    scripts/install-deps.sh --deb
    # The release package's programs are those of the portable build, fully
    # static against its static Qt (built once, then cached); --system-qt
    # builds the package from source on Debian's Qt, for distributions that
    # package it themselves and for a fast local build. debian/rules chooses
    # by OSTREL_BUILD.
    local qt= from=
    if [ "$system_qt" -eq 0 ]; then
        portable_build
        qt=$(scripts/self-contained/build-qt.sh portable)
        from=$portable
    fi
    local work="$root/build/deb"
    local tree="$work/ostrel-browser-tunnel-$version"
    rm -rf "$work"
    mkdir -p "$tree"
    tar --exclude=./build --exclude=./.git --exclude=./tests/browser/node_modules -cf - . \
        | tar -xf - -C "$tree"
    # dh clamps every time newer than the commit's to it, but keeps older
    # ones, which depend on when the tree was checked out: all the commit's.
    find "$tree" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
    # Another version than the project's (for trying upgrades), or a local
    # build, gets an entry of its own in the copy's changelog, as a release
    # would. A build from source does not run the tests again then: they ran
    # for the project's version, and would rightly find this changelog ahead
    # of it.
    local options=${DEB_BUILD_OPTIONS:-}
    deb_version="$version-1"
    [ "$local_build" -eq 0 ] || deb_version=$(local_debian_version "$version")
    if [ "$deb_version" != "$project_version-1" ]; then
        options+=" nocheck"
        (cd "$tree" && DEBFULLNAME="The Ostrel Browser Tunnel authors" \
            DEBEMAIL=browser-tunnel@ostrel.org dch --newversion "$deb_version" \
            --distribution unstable --force-distribution --force-bad-version \
            "Version $version, built locally.") >/dev/null 2>&1 \
            || { echo "$0: dch could not add version $deb_version" >&2; return 1; }
    fi
    # A build from source (--system-qt) names the compilers' cache
    # (scripts/compiler-cache.sh), since debhelper gives it a home of its
    # own: the cache is then the one of every other build.
    (cd "$tree" && OSTREL_BUILD=$from DEB_BUILD_OPTIONS=$options OSTREL_CACHE_DIR=$ostrel_cache \
        dpkg-buildpackage -b -us -uc --no-sign) \
        >"$work/build.log" 2>&1 \
        || { tail -40 "$work/build.log" >&2; return 1; }
    local debs=("$work"/*.deb)
    # What the build used, every package and its version, for whoever
    # rebuilds it to compare.
    cp "$work"/*.buildinfo "$out/"
    # (lintian's remark that it runs as root is no finding.)
    lintian --fail-on error,warning --tag-display-limit 0 "${debs[@]}" 2>&1 \
        | { grep -v '^running with root privileges' || true; }
    for deb in "${debs[@]}"; do
        deliver "$deb"
    done
    [ -z "$qt" ] || sbom_next_to "$out/ostrel-browser-tunnel_${deb_version}_amd64.deb" "$qt"
}

# The software bill of materials of what carries the static Qt of the
# prefix given; with a package, the copy shipped next to it, which names the
# package's own checksum as well.
write_sbom() { # file, Qt prefix, [package]
    cmake -DOUT="$1" -DVERSION="$version" -DORIGIN="$2/ostrel-qt-origin.json" \
        ${3:+-DARTEFACT="$3"} -P "$root/packaging/sbom.cmake"
}
sbom_next_to() { # package, Qt prefix
    write_sbom "$1.spdx.json" "$2" "$1"
    echo "built $1.spdx.json"
}

# A Windows installer's product code, the same for every build of one
# commit: a name-based UUID of the version, the scope and the commit's time.
installer_code() { # scope
    python3 -c 'import sys, uuid; print(str(uuid.uuid5(uuid.NAMESPACE_URL, sys.argv[1])).upper())' \
        "https://ostrel.org/browser-tunnel/msi/$version/$1/$SOURCE_DATE_EPOCH/product"
}

# Signs $1 in place when the packager's certificate is given.
sign() {
    if [ -z "${OSTREL_SIGN_CERT:-}" ]; then
        return 0
    fi
    : "${OSTREL_SIGN_KEY:?OSTREL_SIGN_KEY must name the key of OSTREL_SIGN_CERT}"
    : "${OSTREL_SIGN_PASSWORD_FILE:?OSTREL_SIGN_PASSWORD_FILE must name a file holding the password of the key}"
    # The signing time is the commit's, so that a signature, too, is the same
    # for every build of one commit.
    osslsigncode sign -h sha256 -time "$SOURCE_DATE_EPOCH" -certs "$OSTREL_SIGN_CERT" -key "$OSTREL_SIGN_KEY" \
        -readpass "$OSTREL_SIGN_PASSWORD_FILE" -n "Ostrel Browser Tunnel" -in "$1" -out "$1.signed" \
        >/dev/null
    mv "$1.signed" "$1"
    echo "signed $1"
}

build_tar() {
    portable_build
    local qt
    qt=$(scripts/self-contained/build-qt.sh portable)
    local name="ostrel-browser-tunnel-$version-linux-x86_64"
    local work="$root/build/tar"
    local tree="$work/$name"
    local stage="$work/stage" prefix=/opt/ostrel-browser-tunnel
    rm -rf "$work"
    # The tree is the installation the install rules make, under the prefix
    # of install.sh --system (which the manifests name until the register
    # program writes them for the prefix chosen), with the tarball's own
    # files: every component but the packages' list of folders to link.
    local component
    for component in Unspecified tarball; do
        DESTDIR=$stage cmake --install "$portable" --prefix "$prefix" --component "$component" \
            --strip >/dev/null
    done
    mv "$stage$prefix" "$tree"
    # What install.sh puts into the prefix and uninstall.sh removes: every
    # file of the installation, the list itself among them.
    local list=share/ostrel-browser-tunnel/installed-files
    (cd "$tree" && { find . -type f -printf '%P\n' && echo "$list"; } | LC_ALL=C sort) \
        >"$work/installed-files"
    mv "$work/installed-files" "$tree/$list"
    cmake --install "$portable" --prefix "$tree" --component tarball-installer >/dev/null
    # The same bytes from every build of one commit: modes set here rather
    # than by the umask, names sorted, every time the commit's, root's
    # owner, and no time or name in gzip's header.
    find "$tree" -type d -exec chmod 0755 {} +
    find "$tree" -type f -perm /111 -exec chmod 0755 {} +
    find "$tree" -type f ! -perm /111 -exec chmod 0644 {} +
    tar -C "$work" --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 \
        --numeric-owner --format=gnu -cf - "$name" | gzip -9n >"$work/$name.tar.gz"
    deliver "$work/$name.tar.gz"
    sbom_next_to "$out/$name.tar.gz" "$qt"
}

build_rpm() {
    # The recipe carries the project's version: another one would need a
    # changelog entry of its own, which only the Debian package makes.
    [ "$version" = "$project_version" ] || fail "--version is not for the RPM, whose recipe carries the project's version"
    scripts/install-deps.sh --rpm
    portable_build
    local qt
    qt=$(scripts/self-contained/build-qt.sh portable)
    local work="$root/build/rpm"
    rm -rf "$work"
    mkdir -p "$work"
    # The recipe and the programs of the portable build. Reproducible: the
    # build time and every file's time are SOURCE_DATE_EPOCH, and the build
    # host a fixed name.
    rpmbuild -bb --define "_topdir $work" --define "ostrel_build $portable" \
        --define "use_source_date_epoch_as_buildtime 1" \
        --define "clamp_mtime_to_source_date_epoch 1" --define "_buildhost reproducible" \
        --define "ostrel_source $root" "$portable/packaging/ostrel-browser-tunnel.rpm-recipe" \
        >"$work/build.log" 2>&1 || { tail -40 "$work/build.log" >&2; return 1; }
    local rpm="$work/RPMS/x86_64/ostrel-browser-tunnel-$version-1.x86_64.rpm"
    rpmlint --strict --config packaging/rpm/rpmlint.toml \
        --rpmlintrc packaging/rpm/ostrel-browser-tunnel.rpmlintrc "$rpm"
    deliver "$rpm"
    sbom_next_to "$out/$(basename "$rpm")" "$qt"
}

build_msi() {
    scripts/install-deps.sh --msi
    scripts/build-self-contained.sh --windows
    local qt
    qt=$(scripts/self-contained/build-qt.sh windows)
    local work="$root/build/msi"
    local stage="$work/stage"
    rm -rf "$work"
    cmake --install build/windows --prefix "$stage" >/dev/null
    local files="$stage/bin"
    cp LICENSE "$files/LICENSE.txt"
    cp build/windows/packaging/QT-LICENCE.txt "$files/QT-LICENCE.txt"
    cp /usr/share/common-licenses/LGPL-3 "$files/LGPL-3.txt"
    cp /usr/share/common-licenses/GPL-3 "$files/GPL-3.txt"
    sign "$files/ostrel-browser-tunnel-host.exe"
    sign "$files/ostrel-browser-tunnel-doctor.exe"
    sign "$files/ostrel-browser-tunnel-register.exe"
    # Every file's time the commit's: the cabinet keeps them.
    find "$files" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

    local scope name
    for scope in perMachine perUser; do
        name="ostrel-browser-tunnel-$version-x64"
        [ "$scope" = perMachine ] || name+=-per-user
        # wixl drops what it does not know with no more than a warning:
        # any warning fails the build.
        (cd "$files" && wixl -a x64 -D Scope="$scope" -D Version="$version" \
            -D ProductCode="$(installer_code "$scope")" \
            -o "$work/$name.msi" "$root/build/windows/packaging/ostrel-browser-tunnel.wxs") \
            2>"$work/wixl.log" || { cat "$work/wixl.log" >&2; return 1; }
        if [ -s "$work/wixl.log" ]; then
            cat "$work/wixl.log" >&2
            echo "$0: wixl warned" >&2
            return 1
        fi
        sign "$work/$name.msi"
        deliver "$work/$name.msi"
        sbom_next_to "$out/$name.msi" "$qt"
    done
}

# The key that signs the repositories, in repo_key (its fingerprint):
# OSTREL_REPO_KEY, in the caller's keyring; or a throwaway one, made once
# without a passphrase in a folder of its own, outside build/repo, which is
# what gets published. Every run names the key, and says so when it is the
# throwaway one.
throwaway_key_folder="$root/build/throwaway-signing-key"
signing_key() {
    [ -z "${repo_key:-}" ] || return 0
    if [ -n "${OSTREL_REPO_KEY:-}" ]; then
        repo_key=$(gpg --batch --with-colons --list-secret-keys -- "$OSTREL_REPO_KEY" 2>/dev/null \
            | awk -F: '$1 == "sec" { primary = 1 } $1 == "fpr" && primary { print $10; exit }') || true
        [ -n "$repo_key" ] || fail "OSTREL_REPO_KEY ($OSTREL_REPO_KEY) names no secret key in the keyring"
        echo "signing with the key $repo_key (OSTREL_REPO_KEY)" >&2
        return
    fi
    # Earlier runs kept the throwaway key inside build/repo: it goes, and
    # a new one signs (a key change, below).
    if [ -d "$root/build/repo/gnupg" ]; then
        rm -rf "$root/build/repo/gnupg"
        echo "removed the throwaway key that lay in build/repo/gnupg, where it would be published" >&2
    fi
    export GNUPGHOME=$throwaway_key_folder
    if [ ! -f "$GNUPGHOME/.complete" ]; then
        rm -rf "$GNUPGHOME"
        mkdir -p "$(dirname "$GNUPGHOME")"
        mkdir -m 0700 "$GNUPGHOME"
        gpg --batch --quiet --passphrase '' --quick-generate-key \
            "Ostrel Browser Tunnel throwaway repository key <browser-tunnel@ostrel.org>" \
            rsa3072 sign never 2>/dev/null
        touch "$GNUPGHOME/.complete"
    fi
    repo_key=$(gpg --batch --list-secret-keys --with-colons 2>/dev/null | awk -F: '$1 == "fpr" { print $10; exit }')
    echo "signing with the throwaway key $repo_key from $GNUPGHOME: for tests and trying out only; it and what it signs must not be published" >&2
}

# The primary keys' fingerprints in a keyring file, binary or armored.
keys_in() { # file
    gpg --batch --with-colons --show-keys "$1" 2>/dev/null \
        | awk -F: '$1 == "pub" { primary = 1 } $1 == "fpr" && primary { print $10; primary = 0 }'
}

# Whether the repository's signing key has changed since its keyring was
# last published: the keyring lacks the signing key. A change is noted in
# the state folder with the version it came with, for export_keys.
key_changed() { # state folder, published keyring
    [ -f "$2" ] && ! keys_in "$2" | grep -qx "$repo_key" || return 1
    echo "the signing key changed: $(keys_in "$2" | tr '\n' ' ')before, $repo_key now" >&2
    echo "$version" >"$1/key-changed-with"
}

# The public keys published beside a repository, as docs/packaging.md's
# steps for changing keys say: for the version that came with a change of
# key, the keys published before as well as the new one, so that users who
# fetch the keyring then trust both; from the next version on, the signing
# key alone.
export_keys() { # state folder, published keyring, [--armor]
    local state=$1 keyring=$2 armor=${3:-} keys
    keys=$(mktemp -d)
    gpg --batch --export "$repo_key" | GNUPGHOME=$keys gpg --batch --quiet --import
    if [ -f "$state/key-changed-with" ] && [ "$(cat "$state/key-changed-with")" = "$version" ]; then
        [ ! -f "$keyring" ] || GNUPGHOME=$keys gpg --batch --quiet --import "$keyring"
    else
        rm -f "$state/key-changed-with"
    fi
    GNUPGHOME=$keys gpg --batch ${armor:+"$armor"} --export >"$keyring.new"
    rm -rf "$keys"
    mv "$keyring.new" "$keyring"
    echo "published the keys $(keys_in "$keyring" | tr '\n' ' ')in $keyring"
}

publish_apt() {
    local deb="$out/ostrel-browser-tunnel_${deb_version:-$version-1}_amd64.deb"
    [ -f "$deb" ] || fail "no $deb to publish: build it with --deb"
    scripts/install-deps.sh --repo
    signing_key
    echo "signing the apt repository with the key $repo_key"
    # reprepro's own records apart from what is published, which holds only
    # dists/, pool/ and the public keys.
    local state="$root/build/repo/apt-state" published="$root/build/repo/apt"
    local keyring="$published/ostrel-archive-keyring.gpg" changed=0
    mkdir -p "$state/conf"
    ! key_changed "$state" "$keyring" || changed=1
    printf '%s\n' "Origin: Ostrel" "Label: Ostrel Browser Tunnel" "Suite: stable" \
        "Codename: stable" "Architectures: amd64" "Components: main" \
        "Description: The Ostrel Browser Tunnel host" "SignWith: $repo_key" \
        >"$state/conf/distributions"
    reprepro --silent --basedir "$state" --outdir "$published" includedeb stable "$deb"
    # reprepro signs again only what changed: after a change of key, all.
    [ "$changed" -eq 0 ] || reprepro --silent --basedir "$state" --outdir "$published" export stable
    export_keys "$state" "$keyring"
    echo "published $(basename "$deb") in $published"
}

publish_rpm() {
    local rpm="$out/ostrel-browser-tunnel-$version-1.x86_64.rpm"
    [ -f "$rpm" ] || fail "no $rpm to publish: build it with --rpm"
    scripts/install-deps.sh --rpm --repo
    signing_key
    echo "signing the RPM repository with the key $repo_key"
    local state="$root/build/repo/rpm-state" published="$root/build/repo/rpm"
    local keyring="$published/RPM-GPG-KEY-ostrel" unsigned=()
    mkdir -p "$state" "$published/packages"
    cp "$rpm" "$published/packages/"
    unsigned=("$published/packages/$(basename "$rpm")")
    # After a change of key, every package the repository holds is signed
    # again, so that each verifies with the key published now.
    if key_changed "$state" "$keyring"; then
        unsigned=("$published"/packages/*.rpm)
    fi
    local said
    said=$(rpmsign --addsign --define "_gpg_name $repo_key" --define "__gpg $(command -v gpg)" \
        --define "_gpg_path ${GNUPGHOME:-$HOME/.gnupg}" "${unsigned[@]}" 2>&1) \
        || { echo "$said" >&2; fail "rpmsign failed"; }
    createrepo_c --quiet --update "$published"
    gpg --batch --yes --armor --local-user "$repo_key" --detach-sign \
        "$published/repodata/repomd.xml"
    export_keys "$state" "$keyring" --armor
    # What dnf config-manager and zypper addrepo take: every check on.
    local url="${OSTREL_REPO_URL:-https://packages.ostrel.org}/rpm"
    printf '%s\n' "[ostrel-browser-tunnel]" "name=Ostrel Browser Tunnel" "baseurl=$url" \
        "enabled=1" "gpgcheck=1" "repo_gpgcheck=1" "gpgkey=$url/RPM-GPG-KEY-ostrel" \
        >"$published/ostrel-browser-tunnel.repo"
    echo "published $(basename "$rpm") in $published"
}

for kind in "${kinds[@]}"; do
    "build_$kind"
done
if [ -n "$tree" ]; then
    mkdir -p "$out/.built"
    for name in "${delivered[@]}"; do
        echo "$stamp" >"$out/.built/$name"
    done
fi
for repo in "${repos[@]}"; do
    "publish_$repo"
done
