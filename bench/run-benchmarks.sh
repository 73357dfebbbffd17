#!/bin/bash
# Builds the host in Release with the benchmarks and measures it: the micro
# benchmarks of the hot path, then whole processes against a C framing loop
# (the floor) and a loop that only parses and serializes with Qt's JSON
# classes, then the instructions spent to answer one "ping" from a cold
# start (callgrind counts instructions, which a busy machine does not skew),
# then one register run and one doctor run over every row of the browser
# table (the doctor's with a browser running), then the CPU time spent
# waiting on a client application that never answers and on one whose
# accept queue stays full, then the round trip as an extension sees it in
# headless Chromium (bench/browser_round_trip.mjs). Every build of the host that exists is
# measured: the Release build on Debian's Qt, the portable build, and the
# host of the release Debian package where build/packages holds one.
#
#   bench/run-benchmarks.sh [--runs N] [--plot FILE.png]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/client-stub.sh

runs=11
plot=
while [ $# -gt 0 ]; do
    case "$1" in
        --runs) runs=$2; shift ;;
        --plot) plot=$2; shift ;;
        *) echo "usage: $0 [--runs N] [--plot FILE.png]" >&2; exit 2 ;;
    esac
    shift
done

scripts/install-deps.sh --tests --browser
(cd tests/browser && npm ci --no-audit --no-fund >/dev/null)
if [ -n "$plot" ] && ! command -v gnuplot >/dev/null; then
    if [ "$(id -u)" -eq 0 ]; then apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends gnuplot-nox
    else sudo apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends gnuplot-nox; fi
fi

build=build/bench
cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null

programs=(floor="$build/bench/ostrel-bench-floor"
    qt-json-loop="$build/bench/ostrel-bench-qt-json-loop"
    host="$build/src/ostrel-browser-tunnel-host")
# The self-contained build, where one has been made.
portable=build/portable/src/ostrel-browser-tunnel-host
[ -x "$portable" ] && programs+=(host-portable="$portable")

echo "== machine"
echo "$(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "$(. /etc/os-release && echo "$PRETTY_NAME"), $(uname -r)"

echo
echo "== micro benchmarks"
"$build/bench/ostrel-micro-benchmarks" --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true

# The waiting measurement needs a client that never answers; the scratch
# files go in the same private directory.
start_private_client_stub "$build/tools/client-stub/ostrel-client-stub" --behaviour hang
work=$TMPDIR

# The host of the release Debian package, as it is installed.
. scripts/lib.sh
read_project
release_deb="build/packages/ostrel-browser-tunnel_${version}-1_amd64.deb"
if [ -f "$release_deb" ]; then
    dpkg-deb -x "$release_deb" "$work/release-deb"
    programs+=(host-release-deb="$work/release-deb/usr/libexec/ostrel-browser-tunnel/ostrel-browser-tunnel-host")
fi

echo
echo "== whole processes: medians of $runs runs, ratios to the floor"
"$build/bench/ostrel-process-bench" --runs "$runs" --csv "$work/figures.csv" --wait "${programs[@]}"

echo
echo "== waiting out the connect limit: a client application whose accept queue stays full"
# In a subshell: its stand-in, in a private directory of its own, is
# stopped when the subshell ends.
(
    start_private_client_stub "$build/tools/client-stub/ostrel-client-stub" --behaviour full
    "$build/bench/ostrel-process-bench" --runs "$runs" --full-queue "${programs[@]}"
)

echo
echo "== registration: one register run over every row of the browser table"
"$build/bench/ostrel-register-bench" --runs "$runs" \
    "register=$build/src/ostrel-browser-tunnel-register"

echo
echo "== the doctor: one run over every row of the browser table, each registered, a browser running"
"$build/bench/ostrel-doctor-bench" --runs "$runs" "$build/src/ostrel-browser-tunnel-register" \
    "doctor=$build/src/ostrel-browser-tunnel-doctor"

echo
echo "== instructions to answer one ping from a cold start (callgrind)"
printf '\x1b\x00\x00\x00{"id":"1","command":"ping"}' >"$work/ping"
for entry in "${programs[@]}"; do
    name=${entry%%=*}
    program=${entry#*=}
    valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.$name" \
        "$program" <"$work/ping" >/dev/null 2>"$work/callgrind.$name.log"
    total=$(grep -m1 '^summary:' "$work/callgrind.$name" | cut -d' ' -f2)
    printf '%-14s %12s instructions\n' "$name" "$total"
done
# The host's own start-up work is what runs inside main(); nearly all the
# rest is the dynamic loader relocating the shared libraries.
for entry in "${programs[@]}"; do
    name=${entry%%=*}
    [ "${name#host}" != "$name" ] || continue
    inside_main=$(callgrind_annotate --inclusive=yes "$work/callgrind.$name" 2>/dev/null \
        | grep -m1 ':main \[' | awk '{print $1}' || true)
    loader=$(callgrind_annotate --inclusive=yes "$work/callgrind.$name" 2>/dev/null \
        | grep -m1 ':_dl_relocate_object \[' | awk '{print $1}' || true)
    echo "$name: ${inside_main:-?} instructions inside main(), ${loader:-?} relocating libraries"
done

echo
echo "== in the browser: sendNativeMessage and a ping over an open port, headless Chromium"
browser_programs=()
for entry in "${programs[@]}"; do
    [ "${entry%%=*}" != qt-json-loop ] && browser_programs+=("$entry")
done
node bench/browser_round_trip.mjs --runs "$((runs * 10 + 1))" "${browser_programs[@]}"

if [ -n "$plot" ]; then
    grep -v '^scenario' "$work/figures.csv" | grep -v ',floor,' \
        | awk -F, '{print $1 "/" $2, $4, $6}' >"$work/ratios.dat"
    gnuplot <<PLOT
set terminal pngcairo size 900,480 noenhanced
set output "$plot"
set title "Time and peak memory as multiples of the C framing floor"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.8 border -1
set boxwidth 0.9
set yrange [0:*]
set grid ytics
set xtics rotate by -30
set ylabel "ratio to the floor"
plot "$work/ratios.dat" using 2:xtic(1) title "time", "" using 3 title "peak memory"
PLOT
    echo
    echo "plot written to $plot"
fi
