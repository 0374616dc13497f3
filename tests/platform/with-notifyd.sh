#!/bin/bash
# Usage: with-notifyd.sh COMMAND [ARG...]
# Runs COMMAND on a session bus of its own, where the tests' notification server (tests/e2e/notifyd.py)
# owns org.freedesktop.Notifications: its pid in NOTIFYD_PID, its record at NOTIFYD_RECORD. The
# server and the bus are stopped after.
set -euo pipefail

if [ $# -eq 0 ]; then
    echo "usage: $0 COMMAND [ARG...]" >&2
    exit 2
fi
if [ -z "${VIGLA_OWN_BUS:-}" ]; then
    exec env VIGLA_OWN_BUS=1 dbus-run-session -- "$0" "$@"
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/vigla-notifyd.XXXXXX")
server_pid=
# shellcheck disable=SC2317 # run by the trap
cleanup()
{
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$dir"
}
trap cleanup EXIT

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
/usr/bin/python3 "$here/../e2e/notifyd.py" "$dir/record" >"$dir/out" 2>"$dir/err" &
server_pid=$!
for _ in $(seq 200); do
    grep -qx ready "$dir/out" && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
done
if ! grep -qx ready "$dir/out"; then
    echo "the test notification server did not start:" >&2
    cat "$dir/err" >&2
    exit 1
fi
status=0
NOTIFYD_PID=$server_pid NOTIFYD_RECORD="$dir/record" "$@" || status=$?
exit "$status"
