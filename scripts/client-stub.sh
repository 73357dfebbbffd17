# Sourced by the scripts that need a stand-in client application.
#
#   start_private_client_stub STUB [OPTION...]
#
# makes a private temporary directory and exports it as TMPDIR, so that the
# stand-in's endpoint neither meets nor hides an Ostrel Client running on
# this machine; starts the stand-in there and waits until it serves. On exit
# the stand-in is stopped and the directory removed.
start_private_client_stub() {
    local stub=$1
    shift
    TMPDIR=$(mktemp -d)
    export TMPDIR
    stub_pid=
    trap '[ -z "$stub_pid" ] || kill "$stub_pid" 2>/dev/null || true; rm -rf "$TMPDIR"' EXIT
    # It says "Serving ..." once it listens.
    local said="$TMPDIR/.stub-output"
    "$stub" "$@" >"$said" &
    stub_pid=$!
    for _ in $(seq 100); do
        grep -q '^Serving ' "$said" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "the stand-in client application did not start" >&2
    return 1
}
