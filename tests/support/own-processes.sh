#!/bin/bash
# Runs a test where it sees no process but its own: in a process and mount
# namespace of its own, with /proc mounted for it. The doctor looks at the
# account's running browsers, and so, run by root, a test of it would see
# every stand-in browser and every real one that other runs of root start
# beside it. Where no namespace can be had (not root, fakeroot, a container
# that forbids it), the test runs as it is.
set -u
if [ "${OSTREL_OWN_PROCESSES:-}" != inside ] && [ "$(id -u)" -eq 0 ] \
    && unshare --pid --fork --mount-proc true 2>/dev/null; then
    # --kill-child: a test killed for its time takes the namespace with it.
    OSTREL_OWN_PROCESSES=inside exec unshare --pid --fork --mount-proc --kill-child "$0" "$@"
fi
if [ "$$" -ne 1 ]; then
    exec "$@"
fi
# The first process of the namespace adopts every process whose parent
# ended, and bash reaps each such one as it ends; the test itself would
# leave them as zombies, which it would count as processes left.
unset OSTREL_OWN_PROCESSES
"$@" &
test=$!
trap 'kill -TERM "$test" 2>/dev/null' TERM INT
while :; do
    wait "$test"
    status=$?
    # A wait cut short by a signal returns above 128 with the test running.
    kill -0 "$test" 2>/dev/null || exit "$status"
done
