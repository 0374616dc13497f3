#!/usr/bin/env bash
# The fold and the return on sway (wlroots), headless, natively and through its XWayland: one row
# each (see compositor.sh). sway has no minimised state: its own windows do not fold, so the
# program's window must leave the screen and the compositor's tree at Ok, and be back, shown and
# drawn, at the moment. What sway shows is read from its tree (swaymsg -t get_tree) and its screen
# from grim. sway refuses to run as root: as root, the test runs itself again as the unprivileged
# user nobody, with a runtime directory of that user. Skipped (77) where sway cannot be started.
# Then, natively and through XWayland, the user on another workspace at the moment and when the
# notice is clicked (workspace_row).
# VIGLA_BIN overrides the program (default: build/vigla).
# shellcheck disable=SC2030,SC2031 # each row sets the display of its own subshell
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
row_logs="$VIGLA_ARTIFACTS/sway"
source "$root/tests/e2e/lib.sh"
source "$root/tests/e2e/compositor.sh"

for tool in sway swaymsg grim Xwayland mako makoctl; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/packages.txt)"
done

if [[ "${1:-}" != --as-user && $(id -u) -eq 0 ]]; then
    # The checkout may be where that user cannot reach (under /root): the user gets copies of the
    # program (with the files beside it) and of these tests, and its logs are copied back.
    user_dir=$(mktemp -d "${TMPDIR:-/tmp}/vigla-sway.XXXXXX") || exit 1
    mkdir -p "$user_dir/home" "$user_dir/runtime" "$user_dir/tmp" "$user_dir/repo/tests" "$user_dir/bin" \
        "$user_dir/artifacts"
    chmod 700 "$user_dir/runtime"
    cp -r "$root/tests/e2e" "$user_dir/repo/tests/" && cp "$vigla" "$user_dir/bin/vigla" || exit 1
    [[ -d "$(dirname "$vigla")/share" ]] && cp -r "$(dirname "$vigla")/share" "$user_dir/bin/"
    chown -R 65534:65534 "$user_dir"
    chmod 755 "$user_dir"
    setpriv --reuid=65534 --regid=65534 --clear-groups \
        env HOME="$user_dir/home" XDG_RUNTIME_DIR="$user_dir/runtime" TMPDIR="$user_dir/tmp" \
        XDG_CONFIG_HOME="$user_dir/home/.config" XDG_DATA_HOME="$user_dir/home/.local/share" \
        XDG_CACHE_HOME="$user_dir/home/.cache" VIGLA_BIN="$user_dir/bin/vigla" \
        VIGLA_ARTIFACTS="$user_dir/artifacts" bash "$user_dir/repo/tests/e2e/test_sway.sh" --as-user
    status=$?
    rm -rf "$row_logs"
    cp -r "$user_dir/artifacts/sway" "$row_logs" 2>/dev/null
    rm -rf "$user_dir"
    exit "$status"
fi
rm -rf "$row_logs"
mkdir -p "$row_logs"

trap 'stop_vigla; stop_pid notifyd_pid; stop_servers' EXIT
unset DISPLAY WAYLAND_DISPLAY SWAYSOCK
# As sway's own session sets them.
export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway XDG_SESSION_DESKTOP=sway
start_session_bus "$XDG_RUNTIME_DIR" || skip "no D-Bus session bus for sway's session"
# sway shows no notices: the test's own server takes them, and clicks one in the native row.
work=$row_logs record="$row_logs/notices.jsonl"
check "the test's notification server owns org.freedesktop.Notifications" notifyd_start || exit 1

# A plain sway: two outputs side by side, workspace 9 on the second, no bar; what the session's
# clients need to know, written from inside it.
env_file="$XDG_RUNTIME_DIR/sway-env"
cat >"$row_logs/sway.conf" <<EOF
output HEADLESS-1 resolution 1280x800 position 0 0
output HEADLESS-2 resolution 1280x800 position 1280 0
workspace 9 output HEADLESS-2
xwayland enable
exec printf '%s\\n' "\$WAYLAND_DISPLAY" "\$DISPLAY" "\$SWAYSOCK" >"$env_file.new" && mv "$env_file.new" "$env_file"
EOF
start_server "$row_logs/sway.log" env WLR_BACKENDS=headless WLR_HEADLESS_OUTPUTS=2 WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
    sway --config "$row_logs/sway.conf"
sway_pid=$server_pid
sway_up() { [[ -s "$env_file" ]] && ! ps -o stat= -p "$sway_pid" | grep -q Z; }
if ! wait_until 30 sway_up; then
    tail -n 20 "$row_logs/sway.log"
    skip "sway did not come up headless (log: $row_logs/sway.log)"
fi
{ read -r sway_wayland && read -r sway_x && read -r sway_ipc; } <"$env_file"
export SWAYSOCK=$sway_ipc
check "sway: it answers on its IPC socket" swaymsg -t get_version >/dev/null || exit 1

list_windows() {
    local tree
    tree=$(swaymsg -t get_tree -r 2>/dev/null) || return 1
    /usr/bin/python3 "$root/tests/e2e/windows.py" sway "$vpid" <<<"$tree"
}
take_screenshot() { WAYLAND_DISPLAY=$sway_wayland grim "$1" 2>/dev/null; }

(
    _e2e_passed=0 _e2e_failed=0
    fold_row sway-wayland wayland hidden QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY="$sway_wayland"
    finish >/dev/null
)
check "sway, native Wayland: every check of the row passed" test $? -eq 0

(
    _e2e_passed=0 _e2e_failed=0
    export DISPLAY=$sway_x
    fold_row sway-xwayland x11 hidden QT_QPA_PLATFORM=xcb
    finish >/dev/null
)
check "sway, XWayland: every check of the row passed" test $? -eq 0

# workspace_of: the sway workspace holding the program's window.
workspace_of() {
    swaymsg -t get_tree -r 2>/dev/null | /usr/bin/python3 -c '
import json, sys
def walk(node, ws):
    if node.get("type") == "workspace":
        ws = node.get("name")
    if node.get("pid") == int(sys.argv[1]):
        print(ws)
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        walk(child, ws)
walk(json.load(sys.stdin), None)' "$vpid"
}
on_workspace() { [[ "$(workspace_of)" == "$1" ]]; }
focused_output() { swaymsg -t get_workspaces -r | /usr/bin/python3 -c 'import json, sys; print(*[w["output"] for w in json.load(sys.stdin) if w["focused"]])'; }
has_keyboard() { [[ "$(list_windows | cut -f 2)" == focused ]]; }
fired() { (($(notice_count Notify) > notified)); }
focused_workspace() { swaymsg -t get_workspaces -r | /usr/bin/python3 -c 'import json, sys; print(*[w["name"] for w in json.load(sys.stdin) if w["focused"]])'; }
clicked() { (($(notice_count ActionInvoked) > clicks)); }
# workspace_row LABEL ENV...: the user on workspace 5 at the moment, the window shown there; then
# the window moved to 7 and the user on 9 when the notice is clicked: it comes to 9, with the keyboard.
workspace_row() {
    local label=$1 clicks
    shift
    swaymsg workspace 1 >/dev/null
    mkdir -p "$row_logs/$label" && cd "$row_logs/$label" || return 1
    start_vigla "$label" "$@"
    check "$label: the window is listed" wait_until 30 window_is shown Vigla || return 1
    check "$label: the accessibility tree shows the program" a11y wait 30 || return 1
    check "$label: on workspace 1" on_workspace 1
    check "$label: Ok (through the accessibility tree)" a11y press "push button" Ok || return 1
    check "$label: the window leaves the screen" wait_until 20 folded_as hidden || return 1
    swaymsg workspace 5 >/dev/null
    notified=$(notice_count Notify)
    set_clock "$due"
    check "$label: the reminder fires (the notice is sent)" wait_until 30 fired || return 1
    check "$label: the window is back" wait_until 20 window_is shown Vigla || return 1
    check "$label: on workspace 5, where the user is (sway has it on $(workspace_of))" on_workspace 5
    check "$label: the user is still on 5" test "$(focused_workspace)" == 5
    swaymsg "[pid=$vpid] move container to workspace 7" >/dev/null
    check "$label: moved to workspace 7" wait_until 10 on_workspace 7
    swaymsg workspace 9 >/dev/null
    check "$label: the user is on workspace 9, on the other output ($(focused_output))" \
        test "$(focused_workspace)" == 9
    clicks=$(notice_count ActionInvoked)
    kill -USR1 "$notifyd_pid"
    check "$label: the notice is clicked" wait_until 10 clicked
    wait_until 20 on_workspace 9
    check "$label: the window comes to workspace 9 (sway has it on $(workspace_of))" on_workspace 9
    check "$label: the user is still on 9" test "$(focused_workspace)" == 9
    check "$label: the window has the keyboard" wait_until 20 has_keyboard
    echo "# $label: sway lists $(list_windows | tr '\t\n' ' /')"
    check "$label: Esci (through the accessibility tree)" a11y press "push button" Esci
    wait_until 20 not kill -0 "$vpid"
    stop_vigla
}
(
    _e2e_passed=0 _e2e_failed=0
    workspace_row sway-wayland-workspace QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY="$sway_wayland"
    finish >/dev/null
)
check "sway, native Wayland, the user on another workspace: every check of the row passed" test $? -eq 0
(
    _e2e_passed=0 _e2e_failed=0
    export DISPLAY=$sway_x
    # No EWMH workspaces to ask for: sway's XWayland tells only the window's own state.
    echo "# sway-xwayland-workspace: $(LC_ALL=C xprop -root _NET_CURRENT_DESKTOP 2>&1)"
    workspace_row sway-xwayland-workspace QT_QPA_PLATFORM=xcb
    finish >/dev/null
)
check "sway, XWayland, the user on another workspace: every check of the row passed" test $? -eq 0

# --- mako, the notification server sway's users run ---
# The message goes as typed to a server that reads markup, and Esci through the accessibility tree
# during the held second after a return withdraws every notice shown: mako lists none after.
stop_pid notifyd_pid
makoctl_() { WAYLAND_DISPLAY=$sway_wayland makoctl "$@"; }
# mako_bodies: the body of each notice mako lists, one a line
mako_bodies() {
    makoctl_ list 2>/dev/null | /usr/bin/python3 -c '
import json, sys
for group in json.load(sys.stdin)["data"]:
    for notice in group:
        print(notice["body"]["data"])'
}
mako_count() {
    local bodies
    bodies=$(mako_bodies) || return 1
    if [[ -z "$bodies" ]]; then echo 0; else wc -l <<<"$bodies"; fi
}
mako_shows() { [[ "$(mako_count)" -ge "$1" ]]; }
mako_caps() {
    dbus-send --session --print-reply --dest=org.freedesktop.Notifications /org/freedesktop/Notifications \
        org.freedesktop.Notifications.GetCapabilities 2>/dev/null
}
start_server "$row_logs/mako.log" env WAYLAND_DISPLAY="$sway_wayland" mako
check "mako owns org.freedesktop.Notifications" wait_until 20 mako_caps || exit 1
check "mako reads markup in a notice's body (body-markup)" grep -q '"body-markup"' <<<"$(mako_caps)"
mako_row() {
    local label=sway-mako message='Tom & Jerry <3' status dir
    dir=$(mktemp -d "${TMPDIR:-/tmp}/vigla-row.XXXXXX") && cd "$dir" || return 1
    trap 'trap - RETURN; stop_vigla; cd /; rm -rf "$dir"' RETURN
    start_vigla "$label" QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY="$sway_wayland"
    check "$label: the accessibility tree shows the program" a11y wait 60 || return 1
    for nth in 1 2; do
        set_clock $((due - 600))
        check "$label: Ok $nth (through the accessibility tree)" a11y press "push button" Ok || return 1
        # The program takes a second to judge the fold; the moment comes after it.
        sleep 2
        set_clock $((due - 2))
        check "$label: at the moment $nth mako shows a notice" wait_until 30 mako_shows 1 || return 1
        check "$label: ... and sway the window, titled Vigla" wait_until 30 window_is shown Vigla || return 1
    done
    bodies=$(mako_bodies)
    echo "# $label: mako holds $(mako_count) notice(s), the last body: $(tail -n 1 <<<"$bodies")"
    check "$label: the body mako got is the message escaped, so it shows as typed" \
        grep -qF 'Tom &amp; Jerry &lt;3' <<<"$bodies"
    check "$label: Esci (through the accessibility tree) during the held second" a11y press "push button" Esci || return 1
    wait_exit "$vpid" 20
    status=$?
    [[ $status -ne 124 ]] && vpid=
    check "$label: Esci ends the program with status 0 (got $status)" test "$status" -eq 0 ||
        echo "# $label: sway lists: $(list_windows)"
    check "$label: mako lists no notice of ours after the end" test "$(mako_count)" -eq 0
}
(
    _e2e_passed=0 _e2e_failed=0
    mako_row
    finish >/dev/null
)
check "sway with mako: every check of the row passed" test $? -eq 0

# Esci pressed through the accessibility tree on the window sway hid at the fold: it still ends the
# program (Qt does not count the closing of a hidden window as its last window going).
hidden_row() {
    local label=sway-hidden status dir
    dir=$(mktemp -d "${TMPDIR:-/tmp}/vigla-row.XXXXXX") && cd "$dir" || return 1
    trap 'trap - RETURN; stop_vigla; cd /; rm -rf "$dir"' RETURN
    start_vigla "$label" QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY="$sway_wayland"
    check "$label: the accessibility tree shows the program" a11y wait 60 || return 1
    check "$label: Ok (through the accessibility tree)" a11y press "push button" Ok || return 1
    check "$label: the window leaves sway's list" wait_until 20 folded_as hidden || return 1
    check "$label: Esci (through the accessibility tree) on the hidden window" a11y press "push button" Esci || return 1
    wait_exit "$vpid" 20
    status=$?
    [[ $status -ne 124 ]] && vpid=
    check "$label: Esci ends the program with status 0 (got $status)" test "$status" -eq 0
}
(
    _e2e_passed=0 _e2e_failed=0
    hidden_row
    finish >/dev/null
)
check "sway, Esci on the hidden window: every check of the row passed" test $? -eq 0

stop_servers
finish
