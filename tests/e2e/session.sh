#!/usr/bin/env bash
# Usage: session.sh COMMAND [ARG...]
# Runs COMMAND on a private desktop of its own and exits with COMMAND's status: an Xvfb screen
# (1280x800, Italian keyboard), a D-Bus session bus, openbox, and a PulseAudio whose only output is
# the null sink vigla_null. Afterwards every process of the session is stopped, by process id, and
# its temporary files are removed. HOME and the XDG directories point into the session too, so
# nothing of the user's setup is read or written.
# COMMAND sees DISPLAY, DBUS_SESSION_BUS_ADDRESS, PULSE_SERVER, VIGLA_NULL_SINK and VIGLA_ARTIFACTS
# (the repository's artifacts/ directory, for screenshots and logs), TZ=Europe/Rome and the C.UTF-8
# locale; the servers' logs go to $VIGLA_ARTIFACTS/session-NAME/, NAME being the test script's name.
# Exit status 125 means the desktop itself could not be started.
# VIGLA_SESSION_TIMEOUT (seconds, default 10) bounds each wait for a server to come up.
# shellcheck disable=SC2317 # the functions run from traps and wait loops
set -uo pipefail

if (($# == 0)); then
    echo "usage: $0 COMMAND [ARG...]" >&2
    exit 2
fi

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
timeout_s=${VIGLA_SESSION_TIMEOUT:-10}

label=$(basename "$1")
for arg in "$@"; do
    if [[ "$arg" == *.sh ]]; then
        label=$(basename "$arg" .sh)
        break
    fi
done

export VIGLA_ARTIFACTS="$root/artifacts"
logs="$VIGLA_ARTIFACTS/session-$label"
mkdir -p "$VIGLA_ARTIFACTS"
rm -rf "$logs"
mkdir -p "$logs"

dir=$(mktemp -d "${TMPDIR:-/tmp}/vigla-session.XXXXXX") || exit 125
# Every process started from here on inherits this variable, by which the cleanup finds them all.
export VIGLA_SESSION_DIR="$dir"

groups=() # process ids of the session's process-group leaders, in start order
names=()
display=
cmd_pid=

say() { echo "session: $*" >&2; }

group_alive() { # pgid: does the group still have a process that is not a zombie?
    ps -A -o pgid=,stat= | awk -v g="$1" '$1 == g && $2 !~ /^Z/ { found = 1 } END { exit !found }'
}

stop_group() { # pgid name: returns 1 when the group had to be killed
    kill -TERM -- "-$1" 2>/dev/null || return 0
    local i
    for ((i = 0; i < 100; i++)); do
        group_alive "$1" || return 0
        sleep 0.05
    done
    say "$2 (process group $1) ignored SIGTERM for 5 s; killing it"
    kill -KILL -- "-$1" 2>/dev/null
    for ((i = 0; i < 100; i++)); do
        group_alive "$1" || return 1
        sleep 0.05
    done
    say "$2 (process group $1) survived SIGKILL"
    return 1
}

session_pids() { # the live processes that inherited this session's environment, but Xvfb
    local p var
    for p in /proc/[0-9]*; do
        [[ "${p#/proc/}" == "$$" || "${p#/proc/}" == "${groups[0]:-}" ]] && continue
        while IFS= read -r -d '' var; do
            if [[ "$var" == "VIGLA_SESSION_DIR=$dir" ]]; then
                echo "${p#/proc/}"
                break
            fi
        done 2>/dev/null <"$p/environ"
    done
}

sweep() { # whatever of the session escaped its process groups (D-Bus activated services, double forks)
    local pids i
    mapfile -t pids < <(session_pids)
    ((${#pids[@]})) || return 0
    say "stopping leftover processes ${pids[*]}"
    kill -TERM "${pids[@]}" 2>/dev/null
    for ((i = 0; i < 40; i++)); do
        sleep 0.05
        mapfile -t pids < <(session_pids)
        ((${#pids[@]})) || return 0
    done
    kill -KILL "${pids[@]}" 2>/dev/null
    return 0
}

cleanup() {
    local status=$?
    trap '' INT TERM HUP
    export -n VIGLA_SESSION_DIR
    if [[ -n "$cmd_pid" ]]; then
        stop_group "$cmd_pid" "the command"
    fi
    local i
    for ((i = ${#groups[@]} - 1; i > 0; i--)); do
        stop_group "${groups[i]}" "${names[i]}"
    done
    sweep
    # Xvfb goes last, after its clients. Killed, it leaves its socket behind, which would hold the
    # display number.
    if ((${#groups[@]})) && ! stop_group "${groups[0]}" "${names[0]}" && [[ -n "$display" ]]; then
        rm -f "/tmp/.X$display-lock" "/tmp/.X11-unix/X$display"
    fi
    rm -rf "$dir"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

fail() { # message [log file]
    say "$1"
    if [[ -n "${2:-}" && -s "$2" ]]; then
        say "last lines of $2:"
        tail -n 20 "$2" >&2
    fi
    exit 125
}

own_group() { # pid: waits until the process leads a process group of its own (setsid has run)
    local i
    for ((i = 0; i < 200; i++)); do
        [[ "$(ps -o pgid= -p "$1" | tr -d ' ')" == "$1" ]] && return 0
        kill -0 "$1" 2>/dev/null || return 0
        sleep 0.01
    done
    fail "process $1 did not get a process group of its own"
}

start() { # name log command...: starts a server in a process group of its own
    local name=$1 log=$2
    shift 2
    setsid "$@" </dev/null >>"$log" 2>&1 &
    groups+=($!)
    names+=("$name")
    own_group "$!"
}

now_us() { echo "${EPOCHREALTIME//[!0-9]/}"; }

wait_for() { # what log command...: polls the command every 50 ms until it succeeds
    local what=$1 log=$2 deadline=$(($(now_us) + timeout_s * 1000000))
    shift 2
    until "$@" >/dev/null 2>&1; do
        kill -0 "${groups[-1]}" 2>/dev/null || fail "${names[-1]} exited while waiting for $what" "$log"
        (($(now_us) < deadline)) || fail "timed out after $timeout_s s waiting for $what" "$log"
        sleep 0.05
    done
}

mkdir -p "$dir/home" "$dir/config/openbox" "$dir/cache" "$dir/data" "$dir/runtime" "$dir/pulse"
chmod 700 "$dir/runtime"
export HOME="$dir/home"
export XDG_CONFIG_HOME="$dir/config"
export XDG_CACHE_HOME="$dir/cache"
export XDG_DATA_HOME="$dir/data"
export XDG_RUNTIME_DIR="$dir/runtime"
export XDG_SESSION_TYPE=x11
export QT_QPA_PLATFORM=xcb
# The same zone and locale as the unit tests, and nothing of the caller's desktop.
export TZ=Europe/Rome LANG=C.UTF-8 LC_ALL=C.UTF-8
unset WAYLAND_DISPLAY SESSION_MANAGER XAUTHORITY DBUS_SESSION_BUS_PID DESKTOP_STARTUP_ID
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION QT_QPA_PLATFORMTHEME QT_STYLE_OVERRIDE
unset QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_AUTO_SCREEN_SCALE_FACTOR QT_FONT_DPI
unset PULSE_SINK PULSE_SOURCE PULSE_COOKIE

# X server: -displayfd makes it pick a free display and write its number once it accepts clients.
start Xvfb "$logs/xvfb.log" Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1280x800x24 3>"$dir/display"
display_ready() { (($(wc -l <"$dir/display") > 0)); }
wait_for "Xvfb to report its display" "$logs/xvfb.log" display_ready
display=$(tr -d '[:space:]' <"$dir/display")
export DISPLAY=":$display"

start dbus-daemon "$logs/dbus.log" dbus-daemon --session --nofork --nopidfile \
    "--address=unix:path=$dir/runtime/bus" --print-address=3 3>"$dir/bus-address"
bus_ready() { (($(wc -l <"$dir/bus-address") > 0)); }
wait_for "the D-Bus session bus to listen" "$logs/dbus.log" bus_ready
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$dir/bus-address")
export DBUS_SESSION_BUS_ADDRESS

# A fixed openbox setup, whatever /etc/xdg has: four desktops, as its own default has, new windows
# focused, no iconify animation, the usual frame buttons and Alt+F4.
cat >"$dir/config/openbox/rc.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy><center>yes</center></placement>
  <theme>
    <name>Clearlooks</name>
    <titleLayout>NLIMC</titleLayout>
    <animateIconify>no</animateIconify>
    <font place="ActiveWindow"><name>DejaVu Sans</name><size>9</size><weight>Bold</weight></font>
    <font place="InactiveWindow"><name>DejaVu Sans</name><size>9</size><weight>Bold</weight></font>
  </theme>
  <desktops><number>4</number></desktops>
  <keyboard>
    <keybind key="A-F4"><action name="Close"/></keybind>
  </keyboard>
  <mouse>
    <context name="Titlebar">
      <mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
      <mousebind button="Left" action="Drag"><action name="Move"/></mousebind>
    </context>
    <context name="Client">
      <mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
    </context>
    <context name="Close">
      <mousebind button="Left" action="Click"><action name="Close"/></mousebind>
    </context>
    <context name="Iconify">
      <mousebind button="Left" action="Click"><action name="Iconify"/></mousebind>
    </context>
    <context name="Maximize">
      <mousebind button="Left" action="Click"><action name="ToggleMaximize"/></mousebind>
    </context>
  </mouse>
</openbox_config>
EOF
start openbox "$logs/openbox.log" openbox --sm-disable --config-file "$dir/config/openbox/rc.xml"
wm_ready() { timeout 2 xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }
wait_for "openbox to manage the screen" "$logs/openbox.log" wm_ready
setxkbmap it || fail "setxkbmap it failed"

# Sound server: the null sink vigla_null is its only output (tests/pulse-server.sh).
export VIGLA_NULL_SINK=vigla_null
eval "$(bash "$root/tests/pulse-server.sh" --env "$dir/pulse")"
start pulseaudio "$logs/pulseaudio.log" bash "$root/tests/pulse-server.sh" "$dir/pulse" "$VIGLA_NULL_SINK"
wait_for "PulseAudio to answer" "$logs/pulseaudio.log" timeout 2 pactl info
pactl list short sinks | grep -q "vigla_null" || fail "PulseAudio has no vigla_null sink" "$logs/pulseaudio.log"

# The command gets a process group of its own, so whatever it leaves running is stopped with it.
setsid "$@" <&0 &
cmd_pid=$!
own_group "$cmd_pid"
wait "$cmd_pid"
status=$?
# While a member of the group lives, its id cannot be taken by an unrelated process.
stop_group "$cmd_pid" "the command"
cmd_pid=
exit "$status"
