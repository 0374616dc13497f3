# shellcheck shell=bash
# A Weston compositor of the test's own, headless, with XWayland; source this file (after lib.sh).
#   weston_start LOGDIR  starts it and sets WESTON_SOCKET (for WAYLAND_DISPLAY) and WESTON_X_DISPLAY
#                        (its XWayland display, ":N"); fails when it does not come up.
#   weston_debug SCOPE   prints what Weston's debug stream SCOPE gives (scene-graph: the views on
#                        screen, as the compositor itself has them).
#   weston_stop          stops it (TERM to its process group, KILL after 5 s), by process id.
# Weston runs in a process group of its own, with the Xwayland and shell helpers it starts.

weston_pid=
WESTON_SOCKET=
WESTON_X_DISPLAY=

_weston_listening() { [[ -S "$XDG_RUNTIME_DIR/$WESTON_SOCKET" ]] && grep -q 'xserver listening on display' "$1"; }

weston_start() {
    local logs=$1 log
    log="$logs/weston.log"
    mkdir -p "$logs"
    WESTON_SOCKET="vigla-weston-$$"
    # --debug opens Weston's debug streams (weston-debug); nothing else of it changes.
    setsid weston --backend=headless-backend.so --width=1280 --height=800 --socket="$WESTON_SOCKET" \
        --xwayland --idle-time=0 --debug --log="$log" </dev/null >"$logs/weston.out" 2>&1 &
    weston_pid=$!
    if ! wait_until 20 _weston_listening "$log"; then
        echo "weston_start: Weston did not come up; the end of its log:" >&2
        tail -n 20 "$log" "$logs/weston.out" >&2
        weston_stop
        return 1
    fi
    WESTON_X_DISPLAY=$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$log" | tail -n 1)
    [[ -n "$WESTON_X_DISPLAY" ]]
}

weston_debug() {
    WAYLAND_DISPLAY=$WESTON_SOCKET timeout 10 weston-debug "$1" 2>/dev/null
}

_weston_group_alive() { ps -A -o pgid=,stat= | awk -v g="$1" '$1 == g && $2 !~ /^Z/ { f = 1 } END { exit !f }'; }

weston_stop() {
    [[ -n "$weston_pid" ]] || return 0
    kill -TERM -- "-$weston_pid" 2>/dev/null
    if ! wait_until 5 not _weston_group_alive "$weston_pid"; then
        kill -KILL -- "-$weston_pid" 2>/dev/null
    fi
    wait "$weston_pid" 2>/dev/null
    weston_pid=
}
