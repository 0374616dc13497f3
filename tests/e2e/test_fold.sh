#!/usr/bin/env bash
# The fold decided by the window manager's word, and a firing that takes nothing from the user, on
# real X servers with real XTest input. Run it inside session.sh. Each part starts the program anew
# in a folder of its own, its reminder set for 09.00 by its own clock (libfaketime, a file the test
# moves), its notices recorded by a notification server of the test's own (notifyd.py).
#   1. openbox, the window taken back from the task bar before the moment, the user typing in
#      "Programma:", then in "Messaggio.:", across it: every key lands in that field, none is
#      held back, the other field is left as it was.
#   2. openbox, the window up, the time field changed and incomplete ("1_.__") and left alone: at
#      the moment no report comes, and the next key still goes to the time field.
#   3. openbox, folded by the window manager (not by Ok) in that state: it comes back at the moment
#      with the focus still in the time field, and no report.
#   4. A window manager that keeps minimised windows mapped, as mutter does (iconicwm.py): Ok's fold
#      stays Iconic and listed, titled with the message, until the moment brings it back.
#   5. openbox and xfwm4 with four workspaces: Ok on the first, the user moves to the second; at the
#      moment the window comes back there, and the user is left where they are. The user moves on
#      to the third and clicks the notice: the window comes there too.
# VIGLA_BIN overrides the program (default: build/vigla).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$root/tests/e2e/lib.sh"
source "$root/tests/e2e/xfwm4.sh"
vigla=${VIGLA_BIN:-$root/build/vigla}
logs="$VIGLA_ARTIFACTS/fold"
mkdir -p "$logs"

work=$(mktemp -d "${TMPDIR:-/tmp}/vigla-e2e.XXXXXX")
source "$root/tests/e2e/firing.sh"
vpid='' typing_pid='' spy_pid='' wm_pid='' xvfb_pid=''
cleanup() {
    stop_pid typing_pid
    stop_pid spy_pid
    stop_vigla
    stop_pid wm_pid
    stop_pid xvfb_pid
    xfwm4_stop
    stop_pid notifyd_pid
    rm -rf "$work"
}
trap cleanup EXIT

check "the program is built" test -x "$vigla" || exit 1
check "libfaketime is installed" test -r "$faketime_lib" || exit 1

check "the test's notification server owns org.freedesktop.Notifications" notifyd_start || exit 1
notified=0
fired() { (($(notice_count Notify) > notified)); }
due=$(date -d '2031-07-19 09:00:00' +%s)
message='Caffè pronto'
folded_title='Vigla - Caffè pron'

# start_vigla PART: the program in a folder of its own, its clock a minute before the moment, the
# settings file holding 09.00 of 19/07/31 and the message; its window active, in $wid.
start_vigla() {
    mkdir "$work/$1" && cd "$work/$1" || return 1
    set_clock $((due - 60))
    printf '[VIGLA]\r\nData=19/07/31\r\nOra=09.00\r\nMessaggio=%s\r\n' "$(iconv -f UTF-8 -t CP1252 <<<"$message")" >VIGLA.INI
    notified=$(notice_count Notify)
    LD_PRELOAD=$faketime_lib FAKETIME_TIMESTAMP_FILE="$clock_file" FAKETIME_NO_CACHE=1 NO_FAKE_STAT=1 \
        QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb \
        ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
        "$vigla" >"$logs/vigla-$1.log" 2>&1 &
    vpid=$!
    wid=$(wait_for_window Vigla 20)
    check "$1: the window maps" test -n "$wid" || return 1
    check "$1: it can be made active" activate_window "$wid" 20 || return 1
    check "$1: the accessibility tree shows the program" a11y wait 20 || return 1
}
state_is() { [[ "$(wm_state "$1")" == "$2" ]]; }
title_is() { [[ "$(window_title "$1")" == "$2" ]]; }
text_is() { [[ "$(a11y text text "$1")" == "$2" ]]; }
text_starts() { [[ "$(a11y text text "$1")" == "$2"* ]]; }
viewable() { [[ "$(LC_ALL=C xwininfo -id "$1" 2>/dev/null)" == *'Map State: IsViewable'* ]]; }
listed() { [[ "$(LC_ALL=C xprop -root _NET_CLIENT_LIST 2>/dev/null)" == *"$(printf '0x%x' "$1")"* ]]; }
no_report() { not a11y has label "Invalid input value.  Use escape key to abandon changes." 2>/dev/null; }
# Ok folds the window (Iconic), and the user takes it back from the task bar before the moment; the
# program has taken the window manager's word once its caption is its own again.
fold_and_take_back() {
    xdotool key alt+o
    check "$1: Alt+O folds the window (WM_STATE Iconic)" wait_until 20 state_is "$wid" Iconic || return 1
    check "$1: the user takes it back" activate_window "$wid" 20 || return 1
    check "$1: the program knows it is back (titled Vigla)" wait_until 20 title_is "$wid" Vigla
}
# type_until PART KEY FIELD TEXT: KEY typed once a second until FIELD shows TEXT: the window that
# came back holds its input for its first second.
type_until() {
    local i
    for ((i = 0; i < 10; i++)); do
        xdotool key "$2"
        wait_until 1 text_is "$3" "$4" && return 0
    done
    return 1
}
# the changed, incomplete time field: its whole text replaced by "1".
time_incomplete() {
    check "$1: Tab leads to the time field" tab_to "Ora di Avvio" || return 1
    xdotool key ctrl+a
    xdotool type 1
    check "$1: the time field holds 1_.__" wait_until 20 text_is "Ora di Avvio" "1_.__"
}

# --- 1: typing across the moment, in "Programma:" and in "Messaggio.:" ---
# part_typing FIELD OTHER: typing in FIELD (its text, selected by Tab, replaced), OTHER left alone.
part_typing() {
    local field=$1 other=$2 part="typing-$1" typed=abcdefghijklmnopqrstuvwxyz0123456789 left
    start_vigla "$part" || return 1
    fold_and_take_back "$part" || return 1
    left=$(a11y text text "$other")
    check "$part: Tab leads to $field" tab_to "$field" || return 1
    # A key every 150 ms: the moment comes in the middle of the word.
    xdotool type --delay 150 "$typed" &
    typing_pid=$!
    check "$part: the first keys land" wait_until 20 text_starts "$field" "${typed:0:3}" || return 1
    set_clock "$due"
    check "$part: the reminder fires (the notice is sent)" wait_until 30 fired || return 1
    check "$part: the moment came while the user typed" kill -0 "$typing_pid"
    wait "$typing_pid"
    typing_pid=
    check "$part: every key is in $field (got \"$(a11y text text "$field")\")" \
        wait_until 20 text_is "$field" "$typed"
    check "$part: $other is as it was (got \"$(a11y text text "$other")\")" text_is "$other" "$left"
    check "$part: the focus is still in $field" focus_is "$field"
    check "$part: the window is up, titled Vigla" test "$(viewable "$wid" && window_title "$wid")" == Vigla
    quit_by_esci vpid
}

# --- 2: the time field changed and incomplete, left alone across the moment ---
part_incomplete() {
    start_vigla incomplete || return 1
    fold_and_take_back incomplete || return 1
    time_incomplete incomplete || return 1
    set_clock "$due"
    check "incomplete: the reminder fires (the notice is sent)" wait_until 30 fired || return 1
    # A report would be the active window and take this key; the field takes it.
    xdotool type 2
    check "incomplete: the next key still goes to the time field (got \"$(a11y text text 'Ora di Avvio')\")" \
        wait_until 20 text_is "Ora di Avvio" "12.__"
    check "incomplete: no report was shown" no_report
    check "incomplete: the focus is in the time field" focus_is "Ora di Avvio"
    xdotool key Escape
    quit_by_esci vpid
}

# --- 3: folded by the window manager with the time field changed and incomplete ---
part_wmfold() {
    start_vigla wmfold || return 1
    fold_and_take_back wmfold || return 1
    time_incomplete wmfold || return 1
    xdotool windowminimize "$wid"
    check "wmfold: the window manager folds it (WM_STATE Iconic)" wait_until 20 state_is "$wid" Iconic || return 1
    check "wmfold: titled with the message meanwhile" wait_until 20 title_is "$wid" "$folded_title"
    set_clock "$due"
    check "wmfold: the reminder fires (the notice is sent)" wait_until 30 fired || return 1
    check "wmfold: the window comes back (WM_STATE Normal)" wait_until 20 state_is "$wid" Normal
    check "wmfold: titled Vigla" wait_until 20 title_is "$wid" Vigla
    check "wmfold: it is the active window" wait_until 20 _e2e_is_active "$wid"
    check "wmfold: past the held second, keys go to the time field (got \"$(a11y text text 'Ora di Avvio')\")" \
        type_until wmfold 2 "Ora di Avvio" "12.__"
    check "wmfold: no report was shown" no_report
    xdotool key Escape
    quit_by_esci vpid
}

# --- 4: a window manager that keeps a minimised window mapped ---
part_mapped() {
    local fifo="$work/iconicwm-display" wmlog="$logs/iconicwm.log" i
    : >"$fifo"
    : >"$wmlog"
    setsid Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1280x800x24 3>"$fifo" </dev/null \
        >"$logs/xvfb-iconicwm.log" 2>&1 &
    # shellcheck disable=SC2034 # stopped through stop_pid
    xvfb_pid=$!
    for ((i = 0; i < 200; i++)); do
        [[ -s "$fifo" ]] && break
        sleep 0.05
    done
    check "mapped: a second X screen starts" test -s "$fifo" || return 1
    DISPLAY=":$(tr -d '[:space:]' <"$fifo")"
    export DISPLAY
    /usr/bin/python3 "$root/tests/e2e/iconicwm.py" "$wmlog" >"$work/iconicwm.out" 2>"$logs/iconicwm.err" &
    # shellcheck disable=SC2034 # stopped through stop_pid
    wm_pid=$!
    check "mapped: the window manager that keeps minimised windows mapped runs" \
        wait_until 20 grep -qx ready "$work/iconicwm.out" || return 1
    setxkbmap it 2>/dev/null
    start_vigla mapped || return 1
    LC_ALL=C xprop -spy -id "$wid" WM_STATE >"$logs/mapped-states.txt" 2>&1 &
    # shellcheck disable=SC2034 # stopped through stop_pid
    spy_pid=$!
    xdotool key alt+o
    check "mapped: Alt+O folds the window (WM_STATE Iconic)" wait_until 20 state_is "$wid" Iconic || return 1
    check "mapped: it stays mapped, as the window manager keeps it" viewable "$wid"
    check "mapped: titled \"$folded_title\"" title_is "$wid" "$folded_title"
    # The minute comes a minute after the start, long after the manager's answer was read.
    set_clock $((due - 5))
    check "mapped: the reminder fires (the notice is sent)" wait_until 30 fired || return 1
    check "mapped: until the moment the window was never withdrawn (the manager's log: $(tr '\n' ' ' <"$wmlog"))" \
        not grep -q "withdrawn $wid" "$wmlog"
    check "mapped: nor left the task list" not grep -q "unlisted $wid" "$wmlog"
    check "mapped: the window comes back (WM_STATE Normal)" wait_until 20 state_is "$wid" Normal
    check "mapped: titled Vigla" wait_until 20 title_is "$wid" Vigla
    check "mapped: in the task list" listed "$wid"
    stop_pid spy_pid
    check "mapped: WM_STATE was never Withdrawn ($(grep -o 'window state: [A-Za-z]*' "$logs/mapped-states.txt" | sort -u | tr '\n' ' '))" \
        not grep -q 'window state: Withdrawn' "$logs/mapped-states.txt"
    check "mapped: a second Ok folds it again" type_until_folded
    activate_window "$wid" 20
    quit_by_esci vpid
}
type_until_folded() {
    local i
    for ((i = 0; i < 10; i++)); do
        xdotool key alt+o
        wait_until 1 state_is "$wid" Iconic && return 0
    done
    return 1
}

# --- 5: the user on another workspace at the moment ---
cardinal() { LC_ALL=C xprop "$@" 2>/dev/null | sed -n 's/.* = \([0-9]*\)$/\1/p'; }
current_desktop() { cardinal -root _NET_CURRENT_DESKTOP; }
window_desktop() { cardinal -id "$1" _NET_WM_DESKTOP; }
desktop_is() { [[ "$(current_desktop)" == "$1" ]]; }
on_desktop() { [[ "$(window_desktop "$1")" == "$2" ]]; }
clicked() { (($(notice_count ActionInvoked) > clicks)); }
part_workspace() {
    local wm=$1 clicks
    check "$wm: four workspaces" test "$(cardinal -root _NET_NUMBER_OF_DESKTOPS)" == 4 || return 1
    xdotool set_desktop 0
    check "$wm: the user starts on the first" wait_until 20 desktop_is 0 || return 1
    start_vigla "workspace-$wm" || return 1
    check "$wm: the window is on the first workspace" wait_until 20 on_desktop "$wid" 0 || return 1
    xdotool key alt+o
    check "$wm: Alt+O folds the window (WM_STATE Iconic)" wait_until 20 state_is "$wid" Iconic || return 1
    xdotool set_desktop 1
    check "$wm: the user moves to the second workspace" wait_until 20 desktop_is 1 || return 1
    set_clock "$due"
    check "$wm: the reminder fires (the notice is sent)" wait_until 30 fired || return 1
    check "$wm: the window comes back (WM_STATE Normal)" wait_until 20 state_is "$wid" Normal
    check "$wm: on the workspace the user is on (the window's: $(window_desktop "$wid"))" \
        wait_until 20 on_desktop "$wid" 1
    check "$wm: the user is still there (the current workspace: $(current_desktop))" desktop_is 1
    check "$wm: the window is viewable" viewable "$wid"
    check "$wm: titled Vigla" wait_until 20 title_is "$wid" Vigla
    # Up, but left behind on that workspace: the notice's click brings it to the user's.
    xdotool set_desktop 2
    check "$wm: the user moves on to the third workspace" wait_until 20 desktop_is 2 || return 1
    clicks=$(notice_count ActionInvoked)
    kill -USR1 "$notifyd_pid"
    check "$wm: the notice is clicked" wait_until 10 clicked || return 1
    wait_until 20 on_desktop "$wid" 2
    check "$wm: the window comes to the third (the window's: $(window_desktop "$wid"))" on_desktop "$wid" 2
    check "$wm: the user is still there (the current workspace: $(current_desktop))" desktop_is 2
    check "$wm: the window is active" wait_until 20 _e2e_is_active "$wid"
    activate_window "$wid" 20
    quit_by_esci vpid
}

for part in "typing Programma Messaggio" "typing Messaggio Programma" incomplete wmfold; do
    (
        trap 'stop_pid typing_pid; stop_vigla' EXIT
        _e2e_passed=0 _e2e_failed=0
        # shellcheck disable=SC2086 # the part's name and its arguments
        part_$part
        finish >/dev/null
    )
    check "${part// /-}: every check of the part passed" test $? -eq 0
done
(
    trap 'stop_pid spy_pid; stop_vigla; stop_pid wm_pid; stop_pid xvfb_pid' EXIT
    _e2e_passed=0 _e2e_failed=0
    part_mapped
    finish >/dev/null
)
check "mapped: every check of the part passed" test $? -eq 0
(
    trap stop_vigla EXIT
    _e2e_passed=0 _e2e_failed=0
    part_workspace openbox
    finish >/dev/null
)
check "openbox workspace: every check of the part passed" test $? -eq 0
if check "xfwm4: its screen and window manager start" xfwm4_start "$logs/xfwm4"; then
    (
        trap stop_vigla EXIT
        _e2e_passed=0 _e2e_failed=0
        export DISPLAY=$XFWM4_DISPLAY
        part_workspace xfwm4
        finish >/dev/null
    )
    check "xfwm4 workspace: every check of the part passed" test $? -eq 0
    xfwm4_stop
fi

finish
