# Sourced by the scripts that need a stand-in client application: starts
# one serving in the temporary directory $TMPDIR, waits until it serves, and
# leaves its process id in $stub_pid.
#   start_client_stub STUB [OPTION...]
start_client_stub() {
    local stub=$1
    shift
    "$stub" "$@" >/dev/null &
    stub_pid=$!
    for _ in $(seq 100); do
        [ -S "$TMPDIR/Ostrel.BrowserTunnel.v1" ] && return 0
        sleep 0.1
    done
    echo "the stand-in client application did not start" >&2
    return 1
}
