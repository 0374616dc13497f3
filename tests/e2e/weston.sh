# shellcheck shell=bash
# A Weston compositor of the test's own, headless, with XWayland; source this file (after lib.sh).
#   weston_start LOGDIR  starts it and sets WESTON_SOCKET (for WAYLAND_DISPLAY) and WESTON_X_DISPLAY
#                        (its XWayland display, ":N"); fails when it does not come up.
#   weston_debug SCOPE   prints what Weston's debug stream SCOPE gives (scene-graph: the views on
#                        screen, as the compositor itself has them).
#   weston_screenshot FILE  the compositor's own picture of its output (weston-screenshooter), PNG.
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
    # No fade at start and none for windows: a picture of the screen shows it as it is.
    printf '[shell]\nstartup-animation=none\nanimation=none\nclose-animation=none\n' >"$logs/weston.ini"
    # --debug opens Weston's debug streams and its screenshooter; the pixman renderer draws the
    # output in memory, so that there is something to take a picture of.
    setsid weston --backend=headless-backend.so --use-pixman --width=1280 --height=800 --socket="$WESTON_SOCKET" \
        --config="$logs/weston.ini" --xwayland --idle-time=0 --debug --log="$log" </dev/null >"$logs/weston.out" 2>&1 &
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

weston_screenshot() {
    local dir shot
    dir=$(mktemp -d "${TMPDIR:-/tmp}/vigla-shot.XXXXXX") || return 1
    (cd "$dir" && WAYLAND_DISPLAY=$WESTON_SOCKET timeout 10 weston-screenshooter >/dev/null 2>&1)
    shot=$(find "$dir" -name 'wayland-screenshot-*.png' | head -n 1)
    [[ -n "$shot" ]] && mv "$shot" "$1"
    local status=$?
    rm -rf "$dir"
    return $status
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
