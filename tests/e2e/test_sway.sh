#!/usr/bin/env bash
# The fold and the return on sway (wlroots), headless, natively and through its XWayland: one row
# each (see compositor.sh). sway has no minimised state: its own windows do not fold, so the
# program's window must leave the screen and the compositor's tree at Ok, and be back, shown and
# drawn, at the moment. What sway shows is read from its tree (swaymsg -t get_tree) and its screen
# from grim. sway refuses to run as root: as root, the test runs itself again as the unprivileged
# user nobody, with a runtime directory of that user. Skipped (77) where sway cannot be started.
# VIGLA_BIN overrides the program (default: build/vigla).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
row_logs="$VIGLA_ARTIFACTS/sway"
source "$root/tests/e2e/lib.sh"
source "$root/tests/e2e/compositor.sh"

for tool in sway swaymsg grim Xwayland; do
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

# A plain sway: one output, no bar; what the session's clients need to know, written from inside it.
env_file="$XDG_RUNTIME_DIR/sway-env"
cat >"$row_logs/sway.conf" <<EOF
output HEADLESS-1 resolution 1280x800
xwayland enable
exec printf '%s\\n' "\$WAYLAND_DISPLAY" "\$DISPLAY" "\$SWAYSOCK" >"$env_file.new" && mv "$env_file.new" "$env_file"
EOF
start_server "$row_logs/sway.log" env WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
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

stop_pid notifyd_pid
stop_servers
finish
