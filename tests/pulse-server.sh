#!/usr/bin/env bash
# Usage: pulse-server.sh DIR [--no-output] [SINK_NAME]
#        pulse-server.sh --env DIR
# Becomes a private PulseAudio server in the foreground (it execs it), so that whoever started this
# script holds the server's process id and stops it by that id. Its files live in DIR; its only
# output is a null sink, SINK_NAME (default vigla_null), which is the default sink; with --no-output
# it has no sink at all. Nothing of the user's or the system's PulseAudio setup is read: an empty
# daemon.conf shadows /etc/pulse, and its clients never autospawn a daemon of their own. Started
# again on the same DIR, after it was killed as a crash would, it comes up afresh.
# With --env it prints, as shell exports, what a client needs to reach the server in DIR and only it.
# The socket is DIR/runtime/native.
set -euo pipefail

usage() {
    echo "usage: $0 DIR [--no-output] [SINK_NAME] | --env DIR" >&2
    exit 2
}

client_env() { # dir
    printf 'export %s=%q\n' \
        PULSE_RUNTIME_PATH "$1/runtime" \
        PULSE_STATE_PATH "$1/state" \
        PULSE_CONFIG_PATH "$1/config" \
        PULSE_CLIENTCONFIG "$1/config/client.conf" \
        PULSE_COOKIE "$1/config/cookie" \
        PULSE_SERVER "unix:$1/runtime/native"
}

if [[ "${1:-}" == --env ]]; then
    (($# == 2)) || usage
    client_env "$2"
    exit 0
fi
(($# >= 1)) || usage
mkdir -p "$1"
dir=$(cd "$1" && pwd)
shift
output=1
if [[ "${1:-}" == --no-output ]]; then
    output=
    shift
fi
(($# <= 1)) || usage
sink=${1:-vigla_null}
# The script below takes its arguments split at blanks.
if [[ "$dir$sink" == *[[:space:]]* ]]; then
    echo "$0: no blanks in DIR or SINK_NAME, please: $dir $sink" >&2
    exit 2
fi

mkdir -p "$dir/runtime" "$dir/state" "$dir/config" "$dir/home"
chmod 700 "$dir/runtime"
: >"$dir/config/daemon.conf"
echo "autospawn = no" >"$dir/config/client.conf"
{
    if [[ -n "$output" ]]; then
        echo "load-module module-null-sink sink_name=$sink sink_properties=device.description=$sink"
    fi
    echo "load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/runtime/native"
    if [[ -n "$output" ]]; then
        echo "set-default-sink $sink"
    fi
} >"$dir/config/default.pa"
# What a killed server left behind.
rm -f "$dir/runtime/native"

eval "$(client_env "$dir")"
export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime"
unset PULSE_SINK PULSE_SOURCE
exec pulseaudio -n --daemonize=no --system=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
    --realtime=no --high-priority=no --log-target=stderr -F "$dir/config/default.pa"
