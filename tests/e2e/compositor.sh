# shellcheck shell=bash
# The fold and the return, as one row of checks, on a compositor the test script has started; source
# this file after lib.sh. The script defines two functions for its compositor:
#   list_windows     the compositor's own list of the program's windows ($vpid), as windows.py prints
#                    it: STATE<tab>FOCUS<tab>WxH+X+Y<tab>TITLE a line; fails when the compositor does
#                    not answer
#   take_screenshot FILE  the compositor's own picture of its screen, PNG
# and runs each row in a subshell of its own, with the display set for it:
#   fold_row LABEL MODE FOLD ENV...
#       MODE is wayland (native: ENV names the Wayland display) or x11 (through the compositor's
#       XWayland: DISPLAY is that server). FOLD is what the desktop's own windows do at a minimise:
#       "minimized" (folded and still listed by the compositor, titled with the message) or
#       "hidden" (the compositor ignores minimising: the window leaves the screen and its list).
#   The row: the program starts with its clock ten minutes before the reminder; Ok, pressed through
#   the accessibility tree, folds it as FOLD says, and it stays so for the seconds the test waits;
#   at the moment it is listed, shown and drawn again, titled Vigla; a second Ok folds it again
#   and the moment brings it back again; Esci ends the program with status 0.
#   On X11 also: WM_STATE Iconic, _NET_WM_STATE_HIDDEN and in _NET_CLIENT_LIST throughout a
#   "minimized" fold, Withdrawn for a "hidden" one, Normal after the moment.
#   Natively, where the script runs the test's notification server (notifyd_start, firing.sh): after
#   the first moment the notice is clicked, and the program asks the compositor to activate its
#   window (xdg_activation_v1.activate) with the token the click came with. The test's token is not
#   one the compositor issued: the request is checked, not the focus.
# Logs and screenshots go to $row_logs, which the script sets before it sources this file, as LABEL-*.
# shellcheck disable=SC2154 # row_logs is the sourcing script's

compositor_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
vigla=${VIGLA_BIN:-$compositor_root/build/vigla}
vpid=

# The program's clock, moved by the test (firing.sh's set_clock); each row has a clock file of its own.
work=$PWD logs=$row_logs # firing.sh's names
source "$compositor_root/tests/e2e/firing.sh"
due=$(TZ=Europe/Rome date -d '2031-07-19 09:00:00' +%s)
message='Caffè pronto'
folded_title='Vigla - Caffè pron'

# How the program's accessibility is switched on. Qt is told to where the desktop has no switch of
# its own; a script whose desktop has one empties vigla_a11y and switches it on the desktop's way.
[[ -v vigla_a11y ]] || vigla_a11y=(QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1)

# start_vigla LABEL ENV...: the program, in the current directory, with ENV added.
start_vigla() {
    local label=$1
    shift
    clock_file="$PWD/faketime"
    set_clock $((due - 600))
    printf '[VIGLA]\r\nData=19/07/31\r\nOra=09.00\r\nMessaggio=%s\r\n' "$(iconv -f UTF-8 -t CP1252 <<<"$message")" >VIGLA.INI
    env "$@" LD_PRELOAD=$faketime_lib FAKETIME_TIMESTAMP_FILE="$clock_file" FAKETIME_NO_CACHE=1 NO_FAKE_STAT=1 \
        "${vigla_a11y[@]}" \
        ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
        "$vigla" >"$row_logs/$label-vigla.log" 2>&1 &
    vpid=$!
}

# --- what the compositor says ---
# window_is STATE [TITLE]: the compositor lists one window of the program, in STATE (and so titled);
# a shown one with a size (a compositor lists a window before its first frame has given it one).
window_is() {
    local list
    list=$(list_windows) || return 1
    [[ "$list" == "$1"$'\t'* && "$list" != *$'\n'* ]] || return 1
    [[ "$1" != shown ]] || [[ "$list" =~ $'\t'[1-9][0-9]*x[1-9][0-9]*\+ ]] || return 1
    (($# < 2)) || [[ "${list##*$'\t'}" == "$2" ]]
}
not_listed() {
    local list
    list=$(list_windows) || return 1
    [[ -z "$list" ]]
}
window_rect() { list_windows | head -n 1 | cut -f 3; }
# folded_as FOLD: minimised and listed with the folded title, or gone from the list.
folded_as() {
    if [[ "$1" == minimized ]]; then
        window_is minimized "$folded_title"
    else
        not_listed
    fi
}

# --- what the X server says (x11 rows) ---
x_state() { [[ "$(wm_state "$1")" == "$2" ]]; }
x_listed() { [[ "$(LC_ALL=C xprop -root _NET_CLIENT_LIST 2>/dev/null)" == *"$(printf '0x%x' "$1")"* ]]; }
x_hidden() { [[ "$(LC_ALL=C xprop -id "$1" _NET_WM_STATE 2>/dev/null)" == *_NET_WM_STATE_HIDDEN* ]]; }
x_folded_as() { # WID FOLD
    if [[ "$2" == minimized ]]; then
        x_state "$1" Iconic && x_hidden "$1" && x_listed "$1" && [[ "$(window_title "$1")" == "$folded_title" ]]
    else
        x_state "$1" Withdrawn && not x_listed "$1"
    fi
}
x_back() { x_state "$1" Normal && x_listed "$1" && [[ "$(window_title "$1")" == Vigla ]]; }

# differing GA GB A B: how many pixels of region GA of screenshot A and GB of B differ, in per cent,
# beyond small shades.
differing() {
    local dir n
    dir=$(mktemp -d "${TMPDIR:-/tmp}/vigla-cmp.XXXXXX") || return 1
    convert "$3" -crop "$1" +repage "$dir/a.png" && convert "$4" -crop "$2" +repage "$dir/b.png" &&
        n=$(compare -metric AE -fuzz 10% "$dir/a.png" "$dir/b.png" null: 2>&1)
    rm -rf "$dir"
    [[ "${n:-}" =~ ^[0-9]+$ ]] || return 1
    awk -v n="$n" -v g="${1%%+*}" 'BEGIN { split(g, s, "x"); if (s[1] * s[2] == 0) exit 1; printf "%d\n", 100 * n / (s[1] * s[2]) }'
}
lt() { (($1 < $2)); }

# checkw NAME CMD...: check, and where it fails, what the compositor lists of the program.
checkw() {
    check "$@" && return 0
    echo "# the compositor lists: $(list_windows 2>&1 | tr '\t\n' ' /')"
    return 1
}

# --- one row ---
_row_fold() { # label mode fold wid nth: Ok, then the fold, held past the program's own second look
    local label=$1 mode=$2 fold=$3 wid=$4 nth=$5 spy_pid=
    if [[ "$mode" == x11 ]]; then
        LC_ALL=C xprop -spy -id "$wid" WM_STATE >"$row_logs/$label-fold$nth-states.txt" 2>&1 &
        spy_pid=$!
    fi
    check "$label: Ok $nth (through the accessibility tree)" a11y press "push button" Ok || return 1
    local seen=ok
    checkw "$label: after Ok $nth the window is $fold as the desktop's own windows are" \
        wait_until 20 folded_as "$fold" || seen=
    # The program took a second to judge a fold the compositor may have ignored; a fold that it
    # undoes then is no fold. Held three seconds, then a question on the accessibility bus, which
    # the program answers from its event loop: its own timers of that second have run by then.
    sleep 3
    a11y dump >/dev/null
    checkw "$label: 3 s on, still $fold" folded_as "$fold" || seen=
    if [[ "$mode" == x11 ]]; then
        check "$label: and so for the X server (WM_STATE $(wm_state "$wid"), $(LC_ALL=C xprop -id "$wid" _NET_WM_STATE 2>/dev/null))" \
            x_folded_as "$wid" "$fold" || seen=
        kill "$spy_pid" 2>/dev/null
        wait "$spy_pid" 2>/dev/null
        if [[ "$fold" == minimized ]]; then
            check "$label: never Withdrawn while folded (WM_STATE seen: $(grep -o 'window state: [A-Za-z]*' "$row_logs/$label-fold$nth-states.txt" | sort -u | tr '\n' ' '))" \
                not grep -q Withdrawn "$row_logs/$label-fold$nth-states.txt" || seen=
        fi
    fi
    take_screenshot "$row_logs/$label-folded$nth.png"
    [[ -n "$seen" ]]
}

_row_back() { # label mode wid nth: the moment comes; the window listed, shown, drawn
    local label=$1 mode=$2 wid=$3 nth=$4 back folded same
    set_clock $((due - 2))
    checkw "$label: at the moment $nth the compositor shows the window again, titled Vigla" \
        wait_until 30 window_is shown Vigla || return 1
    if [[ "$mode" == x11 ]]; then
        check "$label: WM_STATE Normal, in _NET_CLIENT_LIST, titled Vigla" wait_until 20 x_back "$wid"
    fi
    back=$(window_rect)
    # Told, not required: a compositor may keep the keyboard where the user is (the urgency and the
    # notice tell the user then).
    echo "# $label: at the moment $nth the compositor gives the window the keyboard: $(list_windows | cut -f 2)"
    if [[ "$mode" == wayland ]]; then
        echo "# $label: xdg-activation requests so far (get_activation_token, activate):" \
            "$(grep -c 'xdg_activation_v1@[0-9]*\.get_activation_token(' "$row_logs/$label-vigla.log")," \
            "$(grep -c 'xdg_activation_v1@[0-9]*\.activate(' "$row_logs/$label-vigla.log")"
    fi
    sleep 0.5 # its first frames drawn
    check "$label: the compositor's picture after the moment $nth is taken" \
        take_screenshot "$row_logs/$label-back$nth.png" || return 1
    folded=$(differing "$at_start" "$at_start" "$row_logs/$label-start.png" "$row_logs/$label-folded$nth.png")
    same=$(differing "$at_start" "$back" "$row_logs/$label-start.png" "$row_logs/$label-back$nth.png")
    echo "# $label: the window at start $at_start, after the moment $back; pixels differing from the start:" \
        "folded ${folded:-?} %, after the moment ${same:-?} %"
    check "$label: folded $nth, it was not drawn where it had been (over half its pixels differ)" lt 50 "${folded:-0}"
    check "$label: after the moment $nth it is drawn again (under a tenth of its pixels differ)" lt "${same:-100}" 10
}

_row_notice() { # label: the notice clicked, its token handed on to the compositor
    local label=$1 token
    check "$label: the moment's notice was shown" wait_until 20 grep -q '"call": "Notify"' "$record" || return 1
    kill -USR1 "$notifyd_pid"
    check "$label: the notice is clicked" wait_until 10 grep -q '"call": "ActionInvoked"' "$record" || return 1
    token=$(notices ActionInvoked | tail -n 1 | /usr/bin/python3 -c 'import json, sys; print(json.load(sys.stdin)["token"])')
    check "$label: the click's token ($token) goes to the compositor: xdg_activation_v1.activate" \
        wait_until 20 grep -q "xdg_activation_v1@[0-9]*\.activate(\"$token\", wl_surface@" "$row_logs/$label-vigla.log"
}

fold_row() {
    local label=$1 mode=$2 fold=$3 wid=0 dir
    shift 3
    dir=$(mktemp -d "${TMPDIR:-/tmp}/vigla-row.XXXXXX") || return 1
    cd "$dir" || return 1
    trap 'trap - RETURN; stop_vigla; cd /; rm -rf "$dir"' RETURN
    # Natively, the program's side of the protocol is logged.
    [[ "$mode" == wayland ]] && set -- "$@" WAYLAND_DEBUG=client
    start_vigla "$label" "$@"
    check "$label: the accessibility tree shows the program" a11y wait 60 || return 1
    checkw "$label: the compositor shows the window, titled Vigla" \
        wait_until 30 window_is shown Vigla || return 1
    if [[ "$mode" == x11 ]]; then
        wid=$(wait_for_window Vigla 20)
        check "$label: the X server has it, Normal" test -n "$wid" || return 1
    fi
    sleep 0.5 # its first frames drawn
    at_start=$(window_rect)
    check "$label: the compositor's picture of the screen at start is taken" \
        take_screenshot "$row_logs/$label-start.png" || return 1
    _row_fold "$label" "$mode" "$fold" "$wid" 1 || return 1
    _row_back "$label" "$mode" "$wid" 1 || return 1
    if [[ "$mode" == wayland && -n "$notifyd_pid" ]]; then
        _row_notice "$label" || return 1
    fi
    # Again, ten minutes before the moment: a second fold is a fold as the first.
    set_clock $((due - 600))
    _row_fold "$label" "$mode" "$fold" "$wid" 2 || return 1
    _row_back "$label" "$mode" "$wid" 2 || return 1
    check "$label: Esci (through the accessibility tree)" a11y press "push button" Esci || return 1
    wait_exit "$vpid" 20
    local status=$?
    [[ $status -ne 124 ]] && vpid=
    check "$label: Esci ends the program with status 0 (got $status)" test "$status" -eq 0
}

# workspace_row LABEL ENV...: through the compositor's XWayland, where its workspaces are EWMH's:
#   Ok on the first workspace, the user moves to the second; at the moment the window comes back
#   there, listed as shown, and the user is left where they are.
x_cardinal() { LC_ALL=C xprop "$@" 2>/dev/null | sed -n 's/.* = \([0-9]*\)$/\1/p'; }
x_on_desktop() { [[ "$(x_cardinal -root _NET_CURRENT_DESKTOP)" == "$1" ]]; }
x_window_on() { [[ "$(x_cardinal -id "$1" _NET_WM_DESKTOP)" == "$2" ]]; }
workspace_row() {
    local label=$1 wid dir
    shift
    dir=$(mktemp -d "${TMPDIR:-/tmp}/vigla-row.XXXXXX") || return 1
    cd "$dir" || return 1
    trap 'trap - RETURN; stop_vigla; cd /; rm -rf "$dir"' RETURN
    # mutter writes _NET_CURRENT_DESKTOP at its first switch of workspace only: there and back.
    xdotool set_desktop 1
    wait_until 20 x_on_desktop 1
    xdotool set_desktop 0
    check "$label: the user is on the first workspace" wait_until 20 x_on_desktop 0 || return 1
    start_vigla "$label" "$@"
    check "$label: the accessibility tree shows the program" a11y wait 60 || return 1
    wid=$(wait_for_window Vigla 30)
    check "$label: the window is on the first workspace" wait_until 20 x_window_on "$wid" 0 || return 1
    check "$label: Ok (through the accessibility tree)" a11y press "push button" Ok || return 1
    check "$label: the window is minimised" wait_until 20 x_folded_as "$wid" minimized || return 1
    # Where the desktop adds workspaces as they fill (GNOME), the second is there now too.
    check "$label: a second workspace ($(x_cardinal -root _NET_NUMBER_OF_DESKTOPS) in all)" \
        test "$(x_cardinal -root _NET_NUMBER_OF_DESKTOPS)" -ge 2 || return 1
    xdotool set_desktop 1
    check "$label: the user moves to the second" wait_until 20 x_on_desktop 1 || return 1
    set_clock $((due - 2))
    check "$label: at the moment the window is back (WM_STATE Normal)" wait_until 30 x_back "$wid" || return 1
    wait_until 20 x_window_on "$wid" 1
    check "$label: on the workspace the user is on (the window's: $(x_cardinal -id "$wid" _NET_WM_DESKTOP))" \
        x_window_on "$wid" 1
    check "$label: the user is still there (the current workspace: $(x_cardinal -root _NET_CURRENT_DESKTOP))" \
        x_on_desktop 1
    checkw "$label: the compositor shows it there" wait_until 20 window_is shown Vigla
    check "$label: Esci (through the accessibility tree)" a11y press "push button" Esci || return 1
    wait_exit "$vpid" 20
    local status=$?
    [[ $status -ne 124 ]] && vpid=
    check "$label: Esci ends the program with status 0 (got $status)" test "$status" -eq 0
}

# --- the servers the script starts: each in a process group of its own, stopped by its id ---
server_pids=()
# start_server LOG COMMAND...: sets server_pid.
start_server() {
    local log=$1
    shift
    setsid "$@" </dev/null >>"$log" 2>&1 &
    server_pid=$!
    server_pids+=("$server_pid")
}
_server_alive() { ps -A -o pgid=,stat= | awk -v g="$1" '$1 == g && $2 !~ /^Z/ { f = 1 } END { exit !f }'; }
_process_alive() { ps -o stat= -p "$1" 2>/dev/null | grep -qv Z; }
# stop_servers: the last started first: TERM to the server itself, which then stops the helpers it
# started (a compositor its Xwayland) and removes its files; then TERM to whatever is left of its
# group, KILL after 5 s.
stop_servers() {
    local i pid
    for ((i = ${#server_pids[@]} - 1; i >= 0; i--)); do
        pid=${server_pids[i]}
        kill -TERM "$pid" 2>/dev/null
        wait_until 5 not _process_alive "$pid"
        kill -TERM -- "-$pid" 2>/dev/null
        wait_until 5 not _server_alive "$pid" || kill -KILL -- "-$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    server_pids=()
}

# start_session_bus DIR: a D-Bus session bus of the compositor's own, at DIR/bus; exports its address.
start_session_bus() {
    start_server "$row_logs/dbus-session.log" dbus-daemon --session --nofork --nopidfile "--address=unix:path=$1/bus"
    wait_until 10 test -S "$1/bus" || return 1
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$1/bus"
}

# skip REASON: the test cannot run here; ctest counts it as skipped (see CMakeLists.txt).
skip() {
    echo "# SKIP: $*"
    exit 77
}
