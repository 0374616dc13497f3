#!/usr/bin/env bash
# The fold and the return on KWin (Plasma's compositor), on a virtual framebuffer, natively and
# through its XWayland: one row each (see compositor.sh). KWin minimises: the program's window must
# stay in KWin's own list of windows, minimised and titled with the message, and be shown and drawn
# again at the moment. What KWin has is read by a script loaded into it over D-Bus, which prints
# the windows into KWin's log; its screen from its own screenshot interface (kwin-shot.py). KWin
# runs on a session bus of its own. Skipped (77) where KWin cannot be started.
# VIGLA_BIN overrides the program (default: build/vigla).
# shellcheck disable=SC2030,SC2031 # each row sets the display of its own subshell
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
row_logs="$VIGLA_ARTIFACTS/kwin"
source "$root/tests/e2e/lib.sh"
source "$root/tests/e2e/compositor.sh"
rm -rf "$row_logs"
mkdir -p "$row_logs"

for tool in kwin_wayland Xwayland dbus-send; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/packages.txt)"
done

dir=$(mktemp -d "${TMPDIR:-/tmp}/vigla-kwin.XXXXXX") || exit 1
trap 'stop_vigla; stop_servers; rm -rf "$dir"' EXIT
mkdir -p "$dir/home" "$dir/config" "$dir/cache" "$dir/data" "$dir/runtime" "$dir/bin"
chmod 700 "$dir/runtime"
export HOME="$dir/home" XDG_CONFIG_HOME="$dir/config" XDG_CACHE_HOME="$dir/cache" XDG_DATA_HOME="$dir/data"
# Four virtual desktops in a row, as a user who works on several has set them up.
printf '[Desktops]\nNumber=4\nRows=1\n' >"$dir/config/kwinrc"
export XDG_RUNTIME_DIR="$dir/runtime" XDG_SESSION_TYPE=wayland
# As Plasma's session sets them.
export XDG_CURRENT_DESKTOP=KDE XDG_SESSION_DESKTOP=KDE DESKTOP_SESSION=plasmawayland
unset DISPLAY WAYLAND_DISPLAY XAUTHORITY

# Debian's kwin_wayland carries the file capability cap_sys_resource (to raise its own limits); where
# the capability is outside the bounding set, as in a container, the kernel refuses to run it at all.
# The same program copied without it runs, with the limits it is given; its name must stay
# kwin_wayland, or its own Qt platform plugin refuses to load.
kwin=$(command -v kwin_wayland)
if ! "$kwin" --version >/dev/null 2>&1; then
    cp "$kwin" "$dir/bin/kwin_wayland" || skip "kwin_wayland does not run here and cannot be copied"
    kwin="$dir/bin/kwin_wayland"
    echo "# kwin: $(command -v kwin_wayland) cannot be run here (its file capability is refused); running a copy without it"
fi
"$kwin" --version >/dev/null 2>&1 || skip "kwin_wayland does not run here: $("$kwin" --version 2>&1 | tail -n 1)"

start_session_bus "$dir/runtime" || skip "no private D-Bus session bus"

# KWin starts the program it is given with the session's displays in its environment.
env_file="$dir/kwin-env"
cat >"$dir/bin/tell-env" <<EOF
#!/bin/sh
printf '%s\\n' "\$WAYLAND_DISPLAY" "\$DISPLAY" "\${XAUTHORITY:-}" >"$env_file.new" && mv "$env_file.new" "$env_file"
EOF
chmod +x "$dir/bin/tell-env"
kwin_log="$row_logs/kwin.log"
start_server "$kwin_log" env KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1 \
    "$kwin" --virtual --xwayland --socket "vigla-kwin-$$" --width 1280 --height 800 \
    --no-lockscreen --no-global-shortcuts --no-kactivities "$dir/bin/tell-env"
kwin_up() { [[ -s "$env_file" ]]; }
if ! wait_until 60 kwin_up; then
    tail -n 20 "$kwin_log"
    skip "KWin did not come up on its virtual framebuffer with XWayland (log: $kwin_log)"
fi
{ read -r kwin_wayland && read -r kwin_x && read -r kwin_xauth; } <"$env_file"
echo "# kwin: Wayland display $kwin_wayland, XWayland $kwin_x"

kwin_call() { # OBJECT METHOD ARG...: one call to KWin over the session bus, its answer printed
    dbus-send --session --print-reply=literal --reply-timeout=10000 --dest=org.kde.KWin "$@"
}
# kwin_js BODY: BODY run as a KWin script; what it prints, KWin's log lines between its markers.
kwin_js() {
    local name id
    # Called in subshells too: named by the moment and the caller, each call's lines are its own.
    name="vigla-probe-${EPOCHREALTIME/[.,]/}-$BASHPID"
    printf 'print("kwin-begin %s");\n%s\nprint("kwin-end %s");\n' "$name" "$1" "$name" >"$dir/$name.js"
    id=$(kwin_call /Scripting org.kde.kwin.Scripting.loadScript string:"$dir/$name.js" string:"$name") || return 1
    kwin_call "/${id##* }" org.kde.kwin.Script.run >/dev/null || return 1
    wait_until 10 grep -q "kwin-end $name\$" "$kwin_log"
    local status=$?
    kwin_call /Scripting org.kde.kwin.Scripting.unloadScript string:"$name" >/dev/null
    rm -f "$dir/$name.js"
    ((status == 0)) || return 1
    sed -n "/kwin-begin $name\$/,/kwin-end $name\$/p" "$kwin_log"
}
list_windows() {
    kwin_js '
const list = workspace.clientList();
for (let i = 0; i < list.length; i++) {
    const w = list[i], g = w.frameGeometry;
    print("kwin-window\t" + JSON.stringify({ pid: w.pid, caption: w.caption, normal: w.normalWindow,
        minimized: w.minimized, shown: !w.minimized && !w.hidden, active: w.active,
        x: g.x, y: g.y, width: g.width, height: g.height }));
}' | /usr/bin/python3 "$root/tests/e2e/windows.py" kwin "$vpid"
}
take_screenshot() {
    local size
    size=$(/usr/bin/python3 "$root/tests/e2e/kwin-shot.py" "$dir/shot.raw") || return 1
    convert -size "$size" -depth 8 "bgra:$dir/shot.raw" -alpha off "$1"
}

(
    _e2e_passed=0 _e2e_failed=0
    fold_row kwin-wayland wayland minimized QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY="$kwin_wayland"
    finish >/dev/null
)
check "KWin, native Wayland: every check of the row passed" test $? -eq 0

(
    _e2e_passed=0 _e2e_failed=0
    export DISPLAY=$kwin_x
    [[ -n "$kwin_xauth" ]] && export XAUTHORITY=$kwin_xauth
    fold_row kwin-xwayland x11 minimized QT_QPA_PLATFORM=xcb
    finish >/dev/null
)
check "KWin, XWayland: every check of the row passed" test $? -eq 0

(
    _e2e_passed=0 _e2e_failed=0
    export DISPLAY=$kwin_x
    [[ -n "$kwin_xauth" ]] && export XAUTHORITY=$kwin_xauth
    workspace_row kwin-xwayland-workspace QT_QPA_PLATFORM=xcb
    finish >/dev/null
)
check "KWin, XWayland, the user on another workspace: every check of the row passed" test $? -eq 0

# KWin's own word on its virtual desktops (numbered from 1): the current one, and the program's window's.
kwin_number() { sed -n "s/.*kwin-$1 \(-\{0,1\}[0-9]*\)\$/\1/p"; }
kwin_current() { kwin_js 'print("kwin-current " + workspace.currentDesktop);' | kwin_number current; }
kwin_window_desktop() {
    kwin_js "const l = workspace.clientList();
for (let i = 0; i < l.length; i++) if (l[i].pid == $vpid && l[i].normalWindow) print(\"kwin-on \" + l[i].desktop);" |
        kwin_number on
}
kwin_to() { kwin_js "workspace.currentDesktop = $1;" >/dev/null && wait_until 10 kwin_on "$1"; }
kwin_on() { [[ "$(kwin_current)" == "$1" ]]; }
window_on() { [[ "$(kwin_window_desktop)" == "$1" ]]; }
# Natively: Ok on desktop 1, the user on desktop 2 at the moment.
(
    _e2e_passed=0 _e2e_failed=0
    label='kwin-wayland-workspace'
    mkdir -p "$dir/$label" && cd "$dir/$label" || exit 1
    trap stop_vigla EXIT
    check "$label: the user is on desktop 1" kwin_to 1 || exit 1
    start_vigla "$label" QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY="$kwin_wayland"
    check "$label: the accessibility tree shows the program" a11y wait 60 || exit 1
    check "$label: the window is shown" wait_until 30 window_is shown Vigla || exit 1
    check "$label: on desktop 1" window_on 1
    check "$label: Ok (through the accessibility tree)" a11y press "push button" Ok || exit 1
    check "$label: the window is minimised" wait_until 20 window_is minimized "$folded_title" || exit 1
    check "$label: the user moves to desktop 2" kwin_to 2 || exit 1
    set_clock $((due - 2))
    check "$label: at the moment the window is shown" wait_until 30 window_is shown Vigla || exit 1
    wait_until 10 window_on 2
    check "$label: on desktop 2, where the user is (KWin has it on $(kwin_window_desktop))" window_on 2
    check "$label: the user is still there (the current desktop: $(kwin_current))" kwin_on 2
    check "$label: Esci (through the accessibility tree)" a11y press "push button" Esci
    wait_until 20 not kill -0 "$vpid"
    finish >/dev/null
)
check "KWin, native Wayland, the user on another desktop: every check of the row passed" test $? -eq 0

stop_servers
finish
