# shellcheck shell=bash
# Helpers for the end-to-end tests, which run inside session.sh; source this file.
# Window ids are printed in decimal, as xdotool prints them; every command here takes either form.
# Timeouts are whole seconds and bound each wait; nothing here asserts how fast anything happened.

_e2e_passed=0
_e2e_failed=0

_e2e_now_us() { echo "${EPOCHREALTIME//[!0-9]/}"; }
_e2e_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# a11y COMMAND [ARG...]: tests/e2e/a11y.py on the program whose process id is in $vpid.
# shellcheck disable=SC2154 # vpid is the sourcing script's
a11y() { /usr/bin/python3 "$_e2e_root/tests/e2e/a11y.py" "$vpid" "$@"; }
focus_name() { a11y focused | cut -f 2; }
focus_is() { [[ "$(focus_name)" == "$1" ]]; }
# tab_to NAME: Tab until the control named NAME has the focus, each press waited for.
tab_to() {
    local i before
    for ((i = 0; i < 14; i++)); do
        before=$(focus_name)
        [[ "$before" == "$1" ]] && return 0
        xdotool key Tab
        wait_until 5 not focus_is "$before"
    done
    echo "# the focus never reached \"$1\"" >&2
    return 1
}

# wait_until TIMEOUT CMD...: runs CMD every 50 ms until it succeeds (0) or TIMEOUT seconds pass (1).
wait_until() {
    local deadline=$(($(_e2e_now_us) + $1 * 1000000))
    shift
    while true; do
        "$@" && return 0
        (($(_e2e_now_us) < deadline)) || return 1
        sleep 0.05
    done
}

# _e2e_string_prop WID UTF8_PROP LATIN1_PROP: the first of the two text properties the window has,
# decoded to UTF-8. xprop escapes each byte outside ASCII as \ooo, and '"' and '\' with a backslash.
_e2e_string_prop() {
    local wid=$1 prop line value out chunk
    for prop in "$2" "$3"; do
        line=$(LC_ALL=C xprop -id "$wid" -notype -f "$prop" 8s ' $0\n' "$prop" 2>/dev/null) || return 1
        [[ "$line" == "$prop \""*\" ]] || continue
        value=${line#"$prop \""}
        value=${value%\"}
        out=
        while [[ "$value" == *\\* ]]; do
            out+=${value%%\\*}
            value=${value#*\\}
            if [[ "$value" =~ ^[0-7]{3} ]]; then
                printf -v chunk '%b' "\\${value:0:3}"
                out+=$chunk
                value=${value:3}
            else
                out+=${value:0:1}
                value=${value:1}
            fi
        done
        out+=$value
        if [[ "$prop" == "$3" ]]; then
            iconv -f ISO-8859-1 -t UTF-8 <<<"$out"
        else
            printf '%s\n' "$out"
        fi
        return 0
    done
    return 1
}

# window_title WID: _NET_WM_NAME, or WM_NAME when the window has no _NET_WM_NAME.
window_title() { _e2e_string_prop "$1" _NET_WM_NAME WM_NAME; }

# icon_name WID: _NET_WM_ICON_NAME, or WM_ICON_NAME; fails when the window has neither.
icon_name() { _e2e_string_prop "$1" _NET_WM_ICON_NAME WM_ICON_NAME; }

# wm_state WID: Normal, Iconic or Withdrawn (a window without WM_STATE is withdrawn); fails, printing
# nothing, when the window does not exist.
wm_state() {
    local out
    out=$(LC_ALL=C xprop -id "$1" WM_STATE 2>/dev/null) || return 1
    if [[ "$out" =~ window\ state:\ ([A-Za-z]+) ]]; then
        echo "${BASH_REMATCH[1]}"
    else
        echo Withdrawn
    fi
}

# _e2e_is_window WID NAME: a top-level window (managed, or a child of the root) titled NAME.
_e2e_is_window() {
    [[ "$(window_title "$1")" == "$2" ]] || return 1
    [[ "$(wm_state "$1")" == @(Normal|Iconic) ]] || [[ "$(frame_window "$1")" == "$(printf '%d' "$1")" ]]
}

# wait_for_window NAME TIMEOUT: prints the id of a mapped top-level window titled exactly NAME; it
# need not be managed yet, so its WM_STATE is still worth checking.
wait_for_window() {
    local name=$1 timeout=${2:-10} regex wid deadline
    # xdotool matches case-insensitive extended regexes: it only narrows the candidates down.
    # shellcheck disable=SC2001,SC2016 # a sed bracket expression, with a literal dollar in it
    regex="^$(sed 's/[][\\.*^$(){}?+|]/\\&/g' <<<"$name")\$"
    deadline=$(($(_e2e_now_us) + timeout * 1000000))
    while true; do
        for wid in $(xdotool search --onlyvisible --name "$regex" 2>/dev/null); do
            if _e2e_is_window "$wid" "$name"; then
                echo "$wid"
                return 0
            fi
        done
        (($(_e2e_now_us) < deadline)) || break
        sleep 0.05
    done
    echo "wait_for_window: no window titled \"$name\" was mapped within $timeout s" >&2
    return 1
}

# active_window: the window the window manager calls active (_NET_ACTIVE_WINDOW), 0 for none.
active_window() {
    local out
    out=$(LC_ALL=C xprop -root _NET_ACTIVE_WINDOW 2>/dev/null) || return 1
    if [[ "$out" =~ window\ id\ \#\ (0x[0-9a-fA-F]+) ]]; then
        printf '%d\n' "${BASH_REMATCH[1]}"
    else
        echo 0
    fi
}

_e2e_is_active() { [[ "$(active_window)" == "$(printf '%d' "$1")" ]]; }

# activate_window WID TIMEOUT: asks the window manager to activate the window (restoring it when
# iconic) and waits until it is the active one, so that xdotool key/type reach it.
activate_window() {
    xdotool windowactivate "$1" 2>/dev/null
    if ! wait_until "${2:-10}" _e2e_is_active "$1"; then
        echo "activate_window: window $1 did not become active within ${2:-10} s" >&2
        return 1
    fi
}

# frame_window WID: the window manager's frame around WID (the child of the root holding it), or WID.
frame_window() {
    local wid parent tree root
    wid=$(printf '%d' "$1")
    while true; do
        tree=$(LC_ALL=C xwininfo -children -id "$wid" 2>/dev/null) || return 1
        [[ "$tree" =~ Root\ window\ id:\ (0x[0-9a-fA-F]+) ]] || return 1
        root=$((BASH_REMATCH[1]))
        [[ "$tree" =~ Parent\ window\ id:\ (0x[0-9a-fA-F]+) ]] || return 1
        parent=$((BASH_REMATCH[1]))
        if ((parent == root || parent == 0)); then
            echo "$wid"
            return 0
        fi
        wid=$parent
    done
}

# window_geometry WID: WIDTHxHEIGHT+X+Y of the window on the screen, in ImageMagick's -crop form.
window_geometry() {
    local info x y w h
    info=$(LC_ALL=C xwininfo -id "$1" 2>/dev/null) || return 1
    [[ "$info" =~ Absolute\ upper-left\ X:\ +(-?[0-9]+) ]] && x=${BASH_REMATCH[1]}
    [[ "$info" =~ Absolute\ upper-left\ Y:\ +(-?[0-9]+) ]] && y=${BASH_REMATCH[1]}
    [[ "$info" =~ Width:\ +([0-9]+) ]] && w=${BASH_REMATCH[1]}
    [[ "$info" =~ Height:\ +([0-9]+) ]] && h=${BASH_REMATCH[1]}
    [[ -n "${x:-}" && -n "${y:-}" && -n "${w:-}" && -n "${h:-}" ]] || return 1
    echo "${w}x${h}+${x}+${y}"
}

# screenshot FILE [WID]: the whole screen, or just the window WID with its frame, as PNG.
screenshot() {
    local file=$1 geometry
    mkdir -p "$(dirname "$file")"
    if (($# > 1)); then
        geometry=$(window_geometry "$(frame_window "$2")") || return 1
        import -window root -crop "$geometry" +repage "$file"
    else
        import -window root "$file"
    fi
}

# wait_exit PID TIMEOUT: waits for the background job PID (a child of this shell) to end and
# returns its exit status; 124, leaving it running, when it has not ended within TIMEOUT seconds.
_e2e_gone() { ! kill -0 "$1" 2>/dev/null; }

wait_exit() {
    if ! wait_until "${2:-10}" _e2e_gone "$1"; then
        echo "wait_exit: process $1 still running after ${2:-10} s" >&2
        return 124
    fi
    wait "$1"
}

# quit_by_esci PIDVAR [TIMEOUT]: Alt+E (Esci) on the active window; checks that the program whose pid
# the variable PIDVAR holds ends with status 0 within TIMEOUT seconds (10), and empties PIDVAR once it
# has ended, so that no cleanup signals a process that took its pid over. The keys are sent again
# each second: a window that has just come back holds its input for a second.
quit_by_esci() {
    local -n _e2e_pid=$1
    local status i
    for ((i = 0; i < ${2:-10}; i++)); do
        xdotool key alt+e
        wait_until 1 _e2e_gone "$_e2e_pid" && break
    done
    wait_exit "$_e2e_pid" 1
    status=$?
    [[ $status -ne 124 ]] && _e2e_pid=
    check "Alt+E (Esci) ends the program with status 0 (got $status)" test "$status" -eq 0
}

# check NAME CMD...: runs CMD and reports "ok NAME" or "not ok NAME", counting either; fails when
# CMD did, so that a test can stop where going on makes no sense.
check() {
    local name=$1
    shift
    if "$@"; then
        _e2e_passed=$((_e2e_passed + 1))
        echo "ok $name"
    else
        _e2e_failed=$((_e2e_failed + 1))
        echo "not ok $name"
        return 1
    fi
}

# not CMD...: succeeds when CMD fails, for checks such as: check "no second window" not wait_for_window ...
not() { ! "$@"; }

# finish: the tally; fails when a check failed or none ran.
finish() {
    echo "$_e2e_passed passed, $_e2e_failed failed"
    ((_e2e_failed == 0 && _e2e_passed > 0))
}
