#!/bin/bash
# The whole test suite: installs what the first builds need, then runs every
# check as a CTest test of the workflow preset ci (packaging/tests): the
# main build with the browser tests, the same suite under AddressSanitizer
# and UndefinedBehaviorSanitizer, each fuzzer for a bounded time, the
# portable Linux build against a minimal static Qt, the Windows build and
# both of its installers under Wine, the release Debian package, installed,
# upgraded and purged in minimal Debian 11, 12 and 13 (autopkgtest and
# piuparts), the tarball's install.sh and uninstall.sh in a minimal Debian
# 11, the RPM installed and removed with rpm in a minimal Debian 12, the
# packages built a second time elsewhere and compared byte for byte, their
# software bills of materials validated, the signed apt and RPM repositories
# taken by apt and dnf in minimal roots, and the quick start as a newcomer
# runs it in a minimal Debian 12 (through sudo, then after an edit without).
# What the checks share (the other tools, the static Qts, the minimal roots,
# the packages) is a fixture, made once while the others run; ctest's
# summary is the last thing printed, and each test's time is written to
# build/ci/junit.xml.
#
#   scripts/test.sh          everything, as CI runs it
#   scripts/test.sh --quick  the edit-build-test loop: no installs, only the
#                            default preset, without the browser tests and
#                            the test that waits out the 50-second start limit
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
for argument in "$@"; do
    case "$argument" in
        --quick) quick=1 ;;
        *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
    esac
done
# No locale, as on a fresh machine: whatever needs one sets it itself.
unset LANG LANGUAGE
for variable in $(compgen -e); do
    case "$variable" in LC_*) unset "$variable" ;; esac
done

if [ "$quick" -eq 1 ]; then
    CTEST_PARALLEL_LEVEL=$(nproc)
    export CTEST_PARALLEL_LEVEL
    exec cmake --workflow --preset default
fi

# What the first builds need, and mmdebstrap for the minimal roots; the
# rest is the fixture tools, installed beside the first builds.
scripts/install-deps.sh --tests --browser --quick-start
(cd tests/browser && npm ci --no-audit --no-fund)
# The processors, and four more slots for the checks that mostly wait
# (packaging/tests/CMakeLists.txt sizes each check's share by the same rule).
CTEST_PARALLEL_LEVEL=$(($(nproc) + 4))
export CTEST_PARALLEL_LEVEL
echo "== every check, $CTEST_PARALLEL_LEVEL at a time; each test's time goes to build/ci/junit.xml"
exec cmake --workflow --preset ci
