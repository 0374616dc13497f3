#!/usr/bin/env bash
# The fold and the return on GNOME Shell (mutter), headless with a virtual monitor, natively and
# through its XWayland: one row each (see compositor.sh). GNOME minimises: the program's window must
# stay in the shell's own list of windows (Alt+Tab, the overview), minimised and titled with the
# message, and be shown and drawn again at the moment. The shell runs on a session and a system bus
# of its own; the test's extension (shellprobe/) answers what the shell lists and takes its
# pictures of the screen, which the shell's own interfaces refuse to callers outside its allow
# list. Skipped (77) where the shell cannot be started.
# VIGLA_BIN overrides the program (default: build/vigla).
# shellcheck disable=SC2030,SC2031 # each row sets the display of its own subshell
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
row_logs="$VIGLA_ARTIFACTS/gnome"
source "$root/tests/e2e/lib.sh"
# Qt is not told to be accessible: its bridge comes on from the accessibility bus, as in a user's
# GNOME session; toolkit-accessibility (below) is set as a user who turned it on has it (the rows
# pass with it off too, measured; what else turns the bus on there is not pinned down).
vigla_a11y=()
source "$root/tests/e2e/compositor.sh"
rm -rf "$row_logs"
mkdir -p "$row_logs"

for tool in gnome-shell Xwayland; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/packages.txt)"
done

dir=$(mktemp -d "${TMPDIR:-/tmp}/vigla-gnome.XXXXXX") || exit 1
shell_pid=
# A shell that had to be killed leaves the lock files of its X displays, holding its process id.
drop_stale_locks() {
    local lock
    [[ -n "$shell_pid" ]] || return 0
    for lock in /tmp/.X*-lock; do
        [[ "$(tr -d ' \n' <"$lock" 2>/dev/null)" == "$shell_pid" ]] && ! kill -0 "$shell_pid" 2>/dev/null &&
            rm -f "$lock"
    done
    return 0
}
trap 'stop_vigla; stop_servers; drop_stale_locks; rm -rf "$dir"' EXIT
mkdir -p "$dir/home" "$dir/config/glib-2.0/settings" "$dir/cache" "$dir/data" "$dir/runtime" \
    "$dir/share/gnome-shell/extensions"
chmod 700 "$dir/runtime"
export HOME="$dir/home" XDG_CONFIG_HOME="$dir/config" XDG_CACHE_HOME="$dir/cache" XDG_DATA_HOME="$dir/data"
export XDG_RUNTIME_DIR="$dir/runtime" XDG_SESSION_TYPE=wayland
# As GNOME's session sets them: Qt loads its GTK theme for it.
export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_DESKTOP=gnome DESKTOP_SESSION=gnome
unset DISPLAY WAYLAND_DISPLAY XAUTHORITY
# The probe is a system extension, from a data directory of the test's: the shell looks for no
# updates of those. The settings are a file of the test's, which enables it.
cp -r "$root/tests/e2e/shellprobe" "$dir/share/gnome-shell/extensions/shellprobe@vigla.test"
export XDG_DATA_DIRS="$dir/share:/usr/local/share:/usr/share"
export GSETTINGS_BACKEND=keyfile
printf '[org/gnome/shell]\nenabled-extensions=[%s]\n\n[org/gnome/desktop/interface]\ntoolkit-accessibility=true\n' \
    "'shellprobe@vigla.test'" >"$dir/config/glib-2.0/settings/keyfile"

# The system bus the shell asks for logind, accounts and the like: empty, open to this test alone.
cat >"$dir/system.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/system_bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
EOF
start_server "$row_logs/dbus-system.log" dbus-daemon --config-file="$dir/system.conf" --nofork --nopidfile
wait_until 10 test -S "$dir/system_bus" || skip "no private D-Bus system bus"
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/system_bus"
start_session_bus "$dir/runtime" || skip "no private D-Bus session bus"

wayland_name="vigla-gnome-$$"
start_server "$row_logs/gnome-shell.log" gnome-shell --headless --wayland --virtual-monitor 1280x800 \
    --wayland-display "$wayland_name"
shell_pid=$server_pid

probe() { # METHOD [ARG]: the probe's answer
    /usr/bin/python3 -c '
import sys, dbus
probe = dbus.SessionBus().get_object("org.vigla.ShellProbe", "/org/vigla/ShellProbe")
answer = probe.get_dbus_method(sys.argv[1], "org.vigla.ShellProbe")(*sys.argv[2:], timeout=10)
if answer is not None:
    print(answer)' "$@" 2>/dev/null
}
shell_up() { probe Windows >/dev/null && [[ -S "$XDG_RUNTIME_DIR/$wayland_name" ]]; }
if ! wait_until 60 shell_up; then
    tail -n 20 "$row_logs/gnome-shell.log"
    skip "GNOME Shell did not come up headless with the test's probe (log: $row_logs/gnome-shell.log)"
fi
# mutter writes its own process id into the lock files of the X displays it serves.
x_display() {
    local lock
    for lock in /tmp/.X*-lock; do
        if [[ "$(tr -d ' \n' <"$lock" 2>/dev/null)" == "$shell_pid" ]]; then
            lock=${lock#/tmp/.X}
            echo ":${lock%-lock}"
            return 0
        fi
    done
    return 1
}
gnome_x=$(x_display) || skip "GNOME Shell serves no X display (no XWayland)"
gnome_xauth=$(find "$XDG_RUNTIME_DIR" -maxdepth 1 -name '.mutter-Xwaylandauth.*' | head -n 1)
echo "# gnome: Wayland display $wayland_name, XWayland $gnome_x"

list_windows() {
    local json
    json=$(probe Windows) || return 1
    /usr/bin/python3 "$root/tests/e2e/windows.py" gnome "$vpid" <<<"$json"
}
take_screenshot() {
    rm -f "$1"
    probe Screenshot "$1" || return 1
    wait_until 20 test -s "$1"
}

# The shell is the session's notification server, as in GNOME: what the program sends it is
# watched on the bus.
notify_caps() {
    dbus-send --session --print-reply --dest=org.freedesktop.Notifications /org/freedesktop/Notifications \
        org.freedesktop.Notifications.GetCapabilities 2>/dev/null
}
check "GNOME Shell owns org.freedesktop.Notifications" wait_until 20 notify_caps
echo "# GNOME Shell's capabilities: $(notify_caps | grep -o '"[a-z-]*"' | tr '\n' ' ')"
start_server "$row_logs/notices.txt" dbus-monitor --session \
    "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"

(
    _e2e_passed=0 _e2e_failed=0
    fold_row gnome-wayland wayland minimized QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY="$wayland_name"
    finish >/dev/null
)
check "GNOME Shell, native Wayland: every check of the row passed" test $? -eq 0

(
    _e2e_passed=0 _e2e_failed=0
    export DISPLAY=$gnome_x XAUTHORITY=$gnome_xauth
    fold_row gnome-xwayland x11 minimized QT_QPA_PLATFORM=xcb
    finish >/dev/null
)
check "GNOME Shell, XWayland: every check of the row passed" test $? -eq 0
# Two moments a row, each with its notice.
notices_sent=$(grep -c 'destination=org.freedesktop.Notifications .*member=Notify' "$row_logs/notices.txt")
check "GNOME Shell was sent the moments' notices ($notices_sent)" test "$notices_sent" -ge 4

# The shell's own word on its workspaces (numbered from 0): the active one, and the program's window's.
gnome_to() { [[ "$(probe Workspace "$1")" == "$1" ]]; }
gnome_on() { [[ "$(probe Workspace -1)" == "$1" ]]; }
workspace_of() { # PID: the workspace of its window
    probe Windows | /usr/bin/python3 -c 'import json, sys
print(*[w["workspace"] for w in json.load(sys.stdin) if w["pid"] == int(sys.argv[1])])' "$1"
}
window_workspace() { workspace_of "$vpid"; }
window_on() { [[ "$(window_workspace)" == "$1" ]]; }

# GNOME drops a workspace that empties, and the ones after it are numbered one less: the user
# leaves a window of their own on the first, which keeps it, and the numbers, where they were.
other_pid=
other_window() { # LABEL: a Wayland window of the user's on the first workspace
    WAYLAND_DISPLAY=$wayland_name weston-simple-shm >"$row_logs/$1-other.log" 2>&1 &
    other_pid=$!
    check "$1: a window of the user's on the first workspace" wait_until 20 other_on_first
}
other_on_first() { [[ "$(workspace_of "$other_pid")" == 0 ]]; }
stop_other() { stop_pid other_pid; }

(
    _e2e_passed=0 _e2e_failed=0
    trap stop_other EXIT
    export DISPLAY=$gnome_x XAUTHORITY=$gnome_xauth
    gnome_to 0
    other_window gnome-xwayland-workspace || exit 1
    workspace_row gnome-xwayland-workspace QT_QPA_PLATFORM=xcb
    finish >/dev/null
)
check "GNOME Shell, XWayland, the user on another workspace: every check of the row passed" test $? -eq 0
# Natively: Ok on the first workspace, the user on the second at the moment.
(
    _e2e_passed=0 _e2e_failed=0
    label='gnome-wayland-workspace'
    mkdir -p "$dir/$label" && cd "$dir/$label" || exit 1
    trap 'stop_vigla; stop_other' EXIT
    check "$label: the user is on the first workspace" gnome_to 0 || exit 1
    other_window "$label" || exit 1
    start_vigla "$label" QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY="$wayland_name"
    check "$label: the accessibility tree shows the program" a11y wait 60 || exit 1
    check "$label: the window is shown" wait_until 30 window_is shown Vigla || exit 1
    check "$label: on the first workspace" window_on 0
    check "$label: Ok (through the accessibility tree)" a11y press "push button" Ok || exit 1
    check "$label: the window is minimised" wait_until 20 window_is minimized "$folded_title" || exit 1
    # Where the shell adds workspaces as they fill, the second is there now too.
    check "$label: the user moves to the second" gnome_to 1 || exit 1
    set_clock $((due - 2))
    check "$label: at the moment the window is shown" wait_until 30 window_is shown Vigla || exit 1
    wait_until 10 window_on 1
    check "$label: on the second, where the user is (the shell has it on $(window_workspace))" window_on 1
    check "$label: the user is still there (the active workspace: $(probe Workspace -1))" gnome_on 1
    check "$label: Esci (through the accessibility tree)" a11y press "push button" Esci
    wait_until 20 not kill -0 "$vpid"
    finish >/dev/null
)
check "GNOME Shell, native Wayland, the user on another workspace: every check of the row passed" test $? -eq 0

stop_servers
finish
