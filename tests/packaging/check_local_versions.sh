#!/bin/bash
# A local build's Debian version sorts above every earlier local build of
# the same version and below the release itself, as dpkg orders them: apt
# then installs each new local build, and the release replaces them all.
set -euo pipefail
. "$(dirname "$0")/../../scripts/lib.sh"
version=$1
earlier=$(local_debian_version "$version" 20261215T142959)
later=$(local_debian_version "$version" 20261215T143000)
next_day=$(local_debian_version "$version" 20261216T000000)
release="$version-1"
check() { # a, relation, b
    dpkg --compare-versions "$1" "$2" "$3" || fail "$1 is not $2 $3"
}
check "$earlier" lt "$later"
check "$later" lt "$next_day"
check "$next_day" lt "$release"
check "$(local_debian_version "$version")" lt "$release"
echo "local builds of $version sort between each other by time, and below $release"
