#!/bin/bash
# Tests the release Debian package as users' machines take it, in minimal
# roots of Debian 11, 12 and 13 (minbase, cached between runs), so that
# nothing this machine happens to have installed can stand in for a missing
# dependency. Debian's own tools do it, in each:
#   autopkgtest runs debian/tests: every system-wide manifest leads to a host
#     that answers and the doctor finds it (installed-host); the links the
#     maintainer scripts make through the register program's --system, and
#     the administrator's entries they must leave alone (system-links);
#   piuparts installs and purges it, then upgrades to it from the previous
#     version (from a local archive) and purges it, and checks that nothing
#     is left behind.
# Needs root. Takes both packages from build/packages, building there what
# is missing (packages_built, in lib.sh).
#
#   scripts/test-deb.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

[ "$(id -u)" -eq 0 ] || fail "$0 needs root, for the minimal Debian roots"
scripts/install-deps.sh --deb --deb-tests

read_project
later=$next_version
package=ostrel-browser-tunnel

scratch_folder

echo "== the packages, $version and $later"
packages_built deb
packages_built --next deb
cp "build/packages/${package}_$version-1_amd64.deb" "build/packages/${package}_$later-1_amd64.deb" \
    "$work/"

# The Debian releases the package must install on (minimal_root, in
# lib.sh, makes and caches their roots).
releases=(11:bullseye 12:bookworm 13:trixie)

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
    unpack_root "$work/autopkgtest-${release%%:*}" "$base"
    # The root is made for this run and thrown away after it: that is the
    # revert the tests that break their testbed ask for, which the chroot
    # runner cannot make itself.
    autopkgtest --apt-upgrade --ignore-restrictions=breaks-testbed \
        "$work/${package}_$version-1_amd64.deb" "$work/source/" \
        -- chroot "$work/autopkgtest-${release%%:*}" >"$work/autopkgtest.log" 2>&1 \
        || { tail -60 "$work/autopkgtest.log" >&2; fail "autopkgtest on $name"; }
    # Each test of debian/tests/control must have passed: one it skipped
    # (a restriction the testbed cannot meet) was not checked.
    for test in $(sed -n 's/^Tests: *//p' debian/tests/control); do
        grep -Eq "^$test +PASS" "$work/autopkgtest.log" \
            || { tail -60 "$work/autopkgtest.log" >&2; fail "autopkgtest did not pass $test on $name"; }
    done
    echo "autopkgtest passed: $(grep -E '^[a-z-]+ +PASS' "$work/autopkgtest.log" | sort -u \
        | tr -s ' ' | paste -sd ' ')"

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

echo "== the Debian package passed"
