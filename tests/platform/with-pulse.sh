#!/bin/bash
# Usage: with-pulse.sh COMMAND [ARG...]
# Runs COMMAND against a private PulseAudio daemon whose only output is a null sink named
# vigla_null (record its monitor, vigla_null.monitor, to hear what was played), then stops
# the daemon. Nothing of the user's or the system's PulseAudio setup is read or touched.
set -euo pipefail

if [ $# -eq 0 ]; then
    echo "usage: $0 COMMAND [ARG...]" >&2
    exit 2
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/vigla-pulse.XXXXXX")
pulse_pid=
guard_pid=
cmd_pid=
# shellcheck disable=SC2317 # run by the trap
cleanup()
{
    for pid in $cmd_pid $guard_pid $pulse_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

server=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/pulse-server.sh
eval "$(bash "$server" --env "$dir")"
export XDG_RUNTIME_DIR="$PULSE_RUNTIME_PATH"
unset PULSE_SINK PULSE_SOURCE

bash "$server" "$dir" vigla_null >"$dir/pulse.log" 2>&1 &
pulse_pid=$!

ready=
for _ in $(seq 1 100); do
    if pactl info >/dev/null 2>&1; then
        ready=1
        break
    fi
    if ! kill -0 "$pulse_pid" 2>/dev/null; then
        break
    fi
    sleep 0.1
done
if [ -z "$ready" ]; then
    echo "with-pulse.sh: the private PulseAudio daemon did not start:" >&2
    cat "$dir/pulse.log" >&2
    exit 1
fi

# In the background, so that a signal to this script is handled at once, not after the command.
"$@" &
cmd_pid=$!
# Should this script be killed outright, neither the command nor the daemon may outlive it.
(
    while kill -0 "$$" 2>/dev/null; do sleep 1; done
    kill "$cmd_pid" "$pulse_pid" 2>/dev/null
    rm -rf "$dir"
) </dev/null >/dev/null 2>&1 &
guard_pid=$!
status=0
wait "$cmd_pid" || status=$?
cmd_pid=
exit "$status"
