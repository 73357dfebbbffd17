#!/bin/bash
# The whole test suite: installs what the build and the tests need, builds
# with warnings as errors and runs every test through CTest, each build
# folder by its CMake workflow preset (CMakePresets.json): the main build
# with the browser tests, the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, each fuzzer for a bounded time, the portable
# Linux build against a minimal static Qt, the Windows build and both of its
# installers under Wine, the release Debian package, installed, upgraded
# and purged in minimal Debian 11, 12 and 13 (autopkgtest and piuparts),
# the tarball's install.sh and uninstall.sh in a minimal Debian 11, the RPM
# installed and removed with rpm in a minimal Debian 12, the packages built
# a second time elsewhere and compared byte for byte, their software bills
# of materials validated, the signed apt and RPM repositories taken by apt
# and dnf in minimal roots, and the quick start
# as a newcomer runs it in a minimal Debian 12 (through sudo, then after an
# edit without).
#
#   scripts/test.sh          everything, as CI runs it
#   scripts/test.sh --quick  the edit-build-test loop: no installs, only the
#                            default preset, without the browser tests and
#                            the test that waits out the 50-second start limit
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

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
CTEST_PARALLEL_LEVEL=$(nproc)
export CTEST_PARALLEL_LEVEL

# Each stage is timed; the times are printed in a table at the end, or up
# to the stage that failed.
stage_names=()
stage_times=()
current_stage=
stage_started=$SECONDS
stage() {
    if [ -n "$current_stage" ]; then
        stage_names+=("$current_stage")
        stage_times+=($((SECONDS - stage_started)))
        echo "== $current_stage took $((SECONDS - stage_started)) s"
    fi
    current_stage=$1
    stage_started=$SECONDS
    [ -z "$1" ] || echo "== $1"
    joined_ended_jobs
}
stage_table() {
    local i
    echo "== the stages' times"
    for i in "${!stage_names[@]}"; do
        printf '%6d s  %s\n' "${stage_times[$i]}" "${stage_names[$i]}"
    done
    printf '%6d s  %s\n' "$SECONDS" "in all"
}

# Work that mostly waits on the network (package installs, the minimal
# Debian roots) runs in the background while the stages before it keep the
# processors busy, each in a process group of its own with its output in
# build/test-logs/, and is joined before the first stage that needs it. A
# job that fails stops the command with its name, at the latest when it is
# joined.
declare -A job_pids job_names job_started
background() { # id, name, command...
    local id=$1 name=$2
    shift 2
    mkdir -p build/test-logs
    rm -f "build/test-logs/$id.seconds"
    # The job notes how long it took itself: it may end well before it is
    # joined.
    setsid bash -c '"$@"; status=$?; echo "$SECONDS" >"$0"; exit "$status"' \
        "build/test-logs/$id.seconds" "$@" </dev/null >"build/test-logs/$id.log" 2>&1 &
    job_pids[$id]=$!
    job_names[$id]=$name
    job_started[$id]=$SECONDS
    echo "== in the background: $name (build/test-logs/$id.log)"
}
join_job() { # id
    local id=$1 waited=$SECONDS status=0 took
    wait "${job_pids[$id]}" || status=$?
    unset "job_pids[$id]"
    took=$(cat "build/test-logs/$id.seconds" 2>/dev/null) || took=$((SECONDS - job_started[$id]))
    stage_names+=("(in the background) ${job_names[$id]}; waited for $((SECONDS - waited)) s")
    stage_times+=("$took")
    if [ "$status" -ne 0 ]; then
        tail -n 40 "build/test-logs/$id.log" >&2
        current_stage="${job_names[$id]} (in the background)"
        stage_started=${job_started[$id]}
        fail "${job_names[$id]}: see build/test-logs/$id.log"
    fi
    echo "== ${job_names[$id]}: done in $took s, waited for $((SECONDS - waited)) s"
}
# A job that has ended is joined at once, so that its failure stops the
# command early.
joined_ended_jobs() {
    local id
    for id in "${!job_pids[@]}"; do
        kill -0 "${job_pids[$id]}" 2>/dev/null || join_job "$id"
    done
}
finish() {
    local status=$? id
    for id in "${!job_pids[@]}"; do
        kill -- "-${job_pids[$id]}" 2>/dev/null || true
    done
    if [ "$status" -ne 0 ] && [ -n "$current_stage" ]; then
        echo "== FAILED: $current_stage, after $((SECONDS - stage_started)) s" >&2
        stage_table >&2
    fi
}
trap finish EXIT

if [ "$quick" -eq 1 ]; then
    stage "building and testing"
    cmake --workflow --preset default
else
    stage "installing dependencies"
    # What the first stages need, and mmdebstrap for the roots; the rest
    # comes in the background.
    scripts/install-deps.sh --tests --browser --quick-start
    # The version is read with CMake, which a fresh machine gets only now.
    read_project
    (cd tests/browser && npm ci --no-audit --no-fund)
    background tools "installing the other tools, and Qt's source" bash -c \
        'scripts/install-deps.sh --wine --static-qt --mingw --msi --deb --rpm --deb-tests \
            --reproducible --repo && scripts/self-contained/fetch-qt-source.sh'
    background roots "making the minimal Debian roots" bash -c '. scripts/lib.sh && test_roots'

    stage "building and testing, with the browser tests"
    cmake --workflow --preset full

    stage "building and testing with the sanitizers"
    cmake --workflow --preset sanitize

    stage "building the fuzzers, and fuzzing"
    cmake --workflow --preset fuzz

    stage "building the self-contained hosts (a static Qt is built once, then cached)"
    [ -z "${job_pids[tools]:-}" ] || join_job tools
    scripts/build-self-contained.sh --portable --windows

    stage "testing the portable build"
    ctest --preset portable

    stage "testing the Windows build under Wine"
    ctest --preset windows

    stage "testing the Windows installers under Wine"
    scripts/test-msi.sh

    stage "building the packages: the release .deb, the tarball, the RPM, and the next version's .deb"
    scripts/package.sh --deb --tar --rpm
    scripts/package.sh --deb --version "$next_version"

    stage "making the minimal Debian roots"
    [ -z "${job_pids[roots]:-}" ] || join_job roots
    # The Debian package's tests wait mostly on Debian's archive (apt in
    # each root): they run beside the stages up to the second build of the
    # packages, which keeps the processors busy.
    background deb "testing the release Debian package in minimal Debian 11, 12 and 13" \
        scripts/test-deb.sh

    stage "testing the tarball for other distributions in a minimal Debian 11"
    scripts/test-tarball.sh

    stage "testing the RPM in a minimal Debian 12 with rpm"
    scripts/test-rpm.sh

    stage "building the packages again, elsewhere and as another user, and comparing them"
    scripts/test-reproducible.sh

    stage "testing the release Debian package: its results"
    [ -z "${job_pids[deb]:-}" ] || join_job deb
    cat build/test-logs/deb.log

    stage "validating the software bills of materials"
    scripts/test-sbom.sh

    stage "testing the signed apt repository in minimal Debian 11, 12 and 13"
    scripts/test-apt-repo.sh

    stage "testing the signed RPM repository through dnf"
    scripts/test-rpm-repo.sh

    stage "testing the quick start in a minimal Debian 12: through sudo, then after an edit to hello without"
    scripts/test-quick-start.sh
fi

stage ""
stage_table
echo "== all stages passed in $SECONDS s"
