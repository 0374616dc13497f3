#!/usr/bin/env bash
# The reminder coming back, and the user told, on today's desktops. Run it inside session.sh; each
# part arms a reminder for 09.00 by the program's clock (faked to a few seconds before) and a
# notification server of the test's own (notifyd.py) records what the program tells the desktop.
#   1. openbox (the session's screen), the machine "asleep" across the moment: the clock jumps to
#      09.12.20 while the window is folded. The window comes back and the notice says how late;
#      a Space typed as soon as it is back, with the focus where Ok had left it, does not press
#      Ok again (the settings file untouched, no second fold); after the held second, typing goes
#      to the message field, and the notice is withdrawn.
#   2. xfwm4 refusing focus stealing (a screen of its own, see xfwm4.sh), another window in use at
#      the moment: the window is on screen, and wherever the window manager keeps it from the
#      front, the urgency hint; the notice in either case; picking the notice's action leaves the
#      window on screen and withdraws the notice.
#   3. Weston, headless (see weston.sh), natively through Qt's wayland platform: the fold asks the
#      compositor to minimise the toplevel, titled with the message; the compositor's scene graph
#      has no view of the window while it is folded and has its toplevel titled Vigla after the
#      moment; the program's own protocol log shows the folded toplevel let go and a new one
#      configured, with a buffer committed.
#   4. The same Weston through its XWayland: the fold (the window manager ignores the iconify, so
#      the program hides the window) and the window mapped and Normal again after the moment.
#   In 3 and 4 Weston's own screenshots show the window drawn at start, gone while folded, and
#   drawn again where the compositor put it after the moment.
# VIGLA_BIN overrides the program (default: build/vigla).
# shellcheck disable=SC2030,SC2031 # each part sets the display of its own subshell
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$root/tests/e2e/lib.sh"
source "$root/tests/e2e/weston.sh"
source "$root/tests/e2e/xfwm4.sh"
vigla=${VIGLA_BIN:-$root/build/vigla}
logs="$VIGLA_ARTIFACTS/desktops"
mkdir -p "$logs"

work=$(mktemp -d "${TMPDIR:-/tmp}/vigla-e2e.XXXXXX")
source "$root/tests/e2e/firing.sh"
vpid='' spy_pid='' other_pid='' asked_pid=''
cleanup() {
    [[ -n "${record:-}" ]] && cp "$record" "$logs/notices.jsonl" 2>/dev/null
    stop_vigla
    stop_pid spy_pid
    stop_pid asked_pid
    stop_pid other_pid
    stop_pid notifyd_pid
    weston_stop
    xfwm4_stop
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1

bail() {
    echo "# logs in $logs" >&2
    finish
    exit 1
}

check "the program is built" test -x "$vigla" || bail
check "libfaketime is installed" test -r "$faketime_lib" || bail

# --- the notification server ---
# The record is kept as $logs/notices.jsonl.
check "the test's notification server owns org.freedesktop.Notifications" notifyd_start || bail

# notices CALL: the recorded calls of that name, one JSON object a line.
# field N KEY: KEY of the Nth (1-based) recorded Notify.
field() { notices Notify | sed -n "$1p" | python3 -c "import json, sys; print(json.load(sys.stdin)$2)"; }

# --- the program, on a clock the test moves (firing.sh) ---
due=
# ini DATE TIME MESSAGE: the settings file the program starts from (the message in Windows-1252).
ini() { printf '[VIGLA]\r\nData=%s\r\nOra=%s\r\nMessaggio=%s\r\n' "$1" "$2" "$(iconv -f UTF-8 -t CP1252 <<<"$3")" >VIGLA.INI; }
message='Caffè pronto'
folded_title='Vigla - Caffè pron'

# start_vigla PART ENV...: the program with ENV added, its clock 8 s before 09.00 of 19/07/2031.
start_vigla() {
    local part=$1
    shift
    due=$(date -d '2031-07-19 09:00:00' +%s)
    set_clock $((due - 8))
    ini 19/07/31 09.00 "$message"
    env "$@" LD_PRELOAD=$faketime_lib FAKETIME_TIMESTAMP_FILE="$clock_file" FAKETIME_NO_CACHE=1 NO_FAKE_STAT=1 \
        QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
        ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
        "$vigla" >"$logs/vigla-$part.log" 2>&1 &
    vpid=$!
}
message_is() { [[ "$(a11y text text Messaggio)" == "$1" ]]; }
state_is() { [[ "$(wm_state "$1")" == "$2" ]]; }
viewable() { [[ "$(LC_ALL=C xwininfo -id "$1" 2>/dev/null)" == *'Map State: IsViewable'* ]]; }
on_screen() { state_is "$1" Normal && viewable "$1"; }
unmapped() { [[ "$(LC_ALL=C xwininfo -id "$1" 2>/dev/null)" == *'Map State: IsUnMapped'* ]]; }
is_active() { [[ "$(active_window)" == "$(printf '%d' "$1")" ]]; }
net_wm_state() { LC_ALL=C xprop -id "$1" _NET_WM_STATE 2>/dev/null; }
urgent() { # WM_HINTS' urgency flag or _NET_WM_STATE_DEMANDS_ATTENTION
    [[ "$(LC_ALL=C xprop -id "$1" WM_HINTS 2>/dev/null)" == *'urgency hint bit is set'* ||
        "$(net_wm_state "$1")" == *_NET_WM_STATE_DEMANDS_ATTENTION* ]]
}
mtime() { stat -c '%y %i' VIGLA.INI; }
fired() { (($(notice_count Notify) > notified)); }
notified=0

# the notice of the last firing: what every desktop gets alike.
notice_is_complete() {
    local n=$1 body=$2
    check "$3: the notice is from Vigla, summary \"Vigla\"" \
        test "$(field "$n" "['app_name']") $(field "$n" "['summary']")" == "Vigla Vigla"
    check "$3: its body is \"$body\" (got \"$(field "$n" "['body']")\")" test "$(field "$n" "['body']")" == "$body"
    check "$3: it has the program's icon" test "$(field "$n" "['app_icon']")" == vigla
    check "$3: urgency critical, a byte 2" \
        test "$(field "$n" "['hints']['urgency']") $(field "$n" "['urgency_type']")" == "2 Byte"
    check "$3: a default action" python3 -c "import sys; sys.exit('default' not in $(field "$n" "['actions']"))"
}

# === 1. openbox: a late firing, and a Space typed just after the return ===
start_vigla openbox QT_QPA_PLATFORM=xcb
wid=$(wait_for_window Vigla 20)
check "openbox: the window maps" test -n "$wid" || bail
check "openbox: it can be made active" activate_window "$wid" 20 || bail
check "openbox: the accessibility tree shows the program" a11y wait 20 || bail
# The focus on Ok, as a user who confirms with the keyboard leaves it.
check "openbox: Tab leads to Ok" tab_to Ok || bail
before_ok=$(mtime)
pressed=$EPOCHREALTIME
xdotool key space
check "openbox: Space on Ok folds the window" wait_until 20 state_is "$wid" Iconic || bail
echo "# openbox: WM_STATE Iconic seen $(awk -v a="$pressed" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }') s after the key"
check "openbox: the folded title is \"$folded_title\"" test "$(window_title "$wid")" == "$folded_title"
# The file is written after the fold is asked for, and synced: the window may fold first.
ok_wrote() { [[ "$(mtime)" != "$before_ok" ]]; }
check "openbox: Ok stored the texts" wait_until 10 ok_wrote
stored=$(mtime)
# What the program asks of the window manager at the return, whatever the manager makes of it.
/usr/bin/python3 "$root/tests/e2e/wmspy.py" "$wid" >"$logs/openbox-asked.txt" 2>&1 &
# shellcheck disable=SC2034 # stopped through stop_pid
asked_pid=$!
check "openbox: a spy on the window manager's requests listens" wait_until 10 grep -q ready "$logs/openbox-asked.txt"
# The machine sleeps across the moment: the clock jumps 12 min 20 s past it.
set_clock $((due + 740))
check "openbox: the window comes back (WM_STATE Normal)" wait_until 30 state_is "$wid" Normal || bail
# From the return on, every change of WM_STATE is logged: a second fold would show.
LC_ALL=C xprop -spy -id "$wid" WM_STATE >"$work/spy-openbox.txt" 2>&1 &
spy_pid=$!
check "openbox: it is the active window, where keys typed now go" wait_until 10 is_active "$wid"
# Asked for at the return, before the window manager's answer: openbox then focuses the window and
# rightly shows no urgency; a manager that keeps the window behind shows it.
check "openbox: the window asked for attention (_NET_WM_STATE_DEMANDS_ATTENTION)" \
    wait_until 10 grep -q '^_NET_WM_STATE 1 _NET_WM_STATE_DEMANDS_ATTENTION' "$logs/openbox-asked.txt"
stop_pid asked_pid
# At once: the window is back and active, and its held second began when it came back.
xdotool key space
check "openbox: it is viewable, titled Vigla" test "$(viewable "$wid" && window_title "$wid")" == Vigla
# Past the held second the field with the focus takes keys again: the message, as typed to. The key
# is typed again until it lands; a held key is dropped, never delivered late.
typed_x() {
    local i
    for ((i = 0; i < 10; i++)); do
        xdotool key x
        wait_until 2 message_is "${message}x" && return 0
    done
    return 1
}
check "openbox: past the held second, typing goes to the message only (got \"$(a11y text text Messaggio)\")" typed_x
check "openbox: the Space did not press Ok: VIGLA.INI untouched" test "$(mtime)" == "$stored"
stop_pid spy_pid
check "openbox: the window did not fold again (WM_STATE seen: $(grep -o 'window state: [A-Za-z]*' "$work/spy-openbox.txt" | sort -u | tr '\n' ' '))" \
    not grep -q Iconic "$work/spy-openbox.txt"
check "openbox: the firing sent one notice" test "$(notice_count Notify)" -eq 1 || bail
notice_is_complete 1 "$message (in ritardo di 12 minuti)" openbox
id=$(field 1 "['id']")
check "openbox: typing at the window withdraws the notice" \
    wait_until 20 grep -q "\"call\": \"CloseNotification\", \"id\": $id}" "$record"
screenshot "$logs/openbox.png" "$wid" 2>/dev/null
stop_vigla
notified=$(notice_count Notify)

# === 2. xfwm4 refusing focus stealing, another window in use at the moment ===
if check "xfwm4: its screen and window manager start" xfwm4_start "$logs/xfwm4"; then
    (
        trap 'stop_pid asked_pid; stop_pid other_pid; stop_vigla' EXIT
        _e2e_passed=0 _e2e_failed=0 # the part's own tally
        export DISPLAY=$XFWM4_DISPLAY
        check "xfwm4: prevent_focus_stealing is on" \
            test "$(timeout 10 xfconf-query -c xfwm4 -p /general/prevent_focus_stealing)" == true
        start_vigla xfwm4 QT_QPA_PLATFORM=xcb
        wid=$(wait_for_window Vigla 20)
        check "xfwm4: the window maps" test -n "$wid" || exit 1
        check "xfwm4: it can be made active" activate_window "$wid" 20 || exit 1
        xdotool key alt+o
        check "xfwm4: Alt+O folds it (WM_STATE Iconic)" wait_until 20 state_is "$wid" Iconic || exit 1
        # The user types in another window when the moment comes: a second Vigla, in a folder of
        # its own, whose key presses give it the latest user time (_NET_WM_USER_TIME) on the screen.
        mkdir -p "$work/other"
        (cd "$work/other" && exec env QT_QPA_PLATFORM=xcb "$vigla" >"$logs/vigla-other.log" 2>&1) &
        # shellcheck disable=SC2034 # stopped through stop_pid
        other_pid=$!
        # The folded window has another title: this is the second program's.
        other=$(wait_for_window Vigla 20)
        check "xfwm4: another window maps" test -n "$other" || exit 1
        check "xfwm4: the other window is active" activate_window "$other" 20
        /usr/bin/python3 "$root/tests/e2e/wmspy.py" "$wid" >"$logs/xfwm4-asked.txt" 2>&1 &
        # shellcheck disable=SC2034 # stopped through stop_pid
        asked_pid=$!
        check "xfwm4: a spy on the window manager's requests listens" \
            wait_until 10 grep -q ready "$logs/xfwm4-asked.txt"
        xdotool type --delay 50 abc
        check "xfwm4: the reminder fires (the notice is sent)" wait_until 30 fired || exit 1
        check "xfwm4: the window is Normal and viewable" wait_until 20 on_screen "$wid"
        check "xfwm4: the window asked for attention (_NET_WM_STATE_DEMANDS_ATTENTION)" \
            wait_until 10 grep -q '^_NET_WM_STATE 1 _NET_WM_STATE_DEMANDS_ATTENTION' "$logs/xfwm4-asked.txt"
        stop_pid asked_pid
        sleep 0.5 # what the window manager makes of the return, settled
        stacking=$(LC_ALL=C xprop -root _NET_CLIENT_LIST_STACKING)
        above=no
        [[ "${stacking##*, }" == "$(printf '0x%x' "$wid")" || "${stacking##* }" == "$(printf '0x%x' "$wid")" ]] && above=yes
        echo "# xfwm4: at the return the window is on top: $above; active: $(is_active "$wid" && echo yes || echo no);" \
            "$(net_wm_state "$wid"); $(LC_ALL=C xprop -id "$wid" WM_HINTS | tr '\n' ' ')"
        # Where it came to the front there is nothing to ask for; otherwise the hint must be there.
        if is_active "$wid" && [[ $above == yes ]]; then
            echo "# xfwm4: the window came to the front; the urgency hint is not needed"
        else
            check "xfwm4: kept from the front, it asks for attention (urgency hint)" urgent "$wid"
        fi
        notice_is_complete $((notified + 1)) "$message" xfwm4
        screenshot "$logs/xfwm4.png" 2>/dev/null
        # The user picks the notice.
        kill -USR1 "$notifyd_pid"
        wait_until 10 grep -q '"call": "ActionInvoked"' "$record"
        sleep 0.5
        echo "# xfwm4: after the notice's action the window is active: $(is_active "$wid" && echo yes || echo no);" \
            "$(net_wm_state "$wid")"
        check "xfwm4: after the action the window is still Normal and viewable" \
            on_screen "$wid"
        # The action withdraws the notice too; a click on the window would otherwise.
        id=$(field $((notified + 1)) "['id']")
        check "xfwm4: the notice is withdrawn" wait_until 20 grep -q "\"call\": \"CloseNotification\", \"id\": $id}" "$record"
        stop_pid other_pid
        stop_vigla
        finish >/dev/null
    )
    part=$?
    check "xfwm4: every check of the part passed" test "$part" -eq 0
    xfwm4_stop
fi
notified=$(notice_count Notify)

# === 3 and 4: Weston, natively and through XWayland ===
check "weston: the compositor starts with XWayland" weston_start "$logs/weston" || bail
# scene_has TEXT: a view in the compositor's scene graph says TEXT ("top-level window 'Vigla' of ...").
scene_has() { weston_debug scene-graph | grep -E '^[[:space:]]*View [0-9]+ ' | grep -qF "$1"; }
# view_geometry: WxH+X+Y of the program's view, from the scene graph.
view_geometry() {
    weston_debug scene-graph | awk '/^[[:space:]]*View [0-9]+ .*'"'"'Vigla'"'"'/ { v = 1; next }
        v && /position:/ { gsub(/[(),>-]/, " "); printf "%dx%d+%d+%d\n", $4 - $2, $5 - $3, $2, $3; exit }'
}
# differing CROP A B: how many pixels of the CROP region (or A's and B's own regions, "GA GB")
# differ between the screenshots A and B, in per cent, beyond small shades.
differing() {
    local ga=$1 gb=${2:-$1} a=$3 b=$4 n
    convert "$a" -crop "$ga" +repage "$work/a.png" && convert "$b" -crop "$gb" +repage "$work/b.png" || return 1
    n=$(compare -metric AE -fuzz 10% "$work/a.png" "$work/b.png" null: 2>&1) || [[ "$n" =~ ^[0-9]+$ ]] || return 1
    awk -v n="$n" -v g="${ga%%+*}" 'BEGIN { split(g, s, "x"); printf "%d\n", 100 * n / (s[1] * s[2]) }'
}
lt() { (($1 < $2)); }
# drawn_again PART: Weston's screenshots of PART (PART-start, -folded, -back.png) where the view was
# at start ($at_start) and is after the moment ($back). Where the window was, the folded screen shows
# the desktop; after the moment the window is drawn where the compositor now has it, as it was at
# start but for the clock and the focus.
drawn_again() {
    local part=$1 folded same
    folded=$(differing "$at_start" "" "$logs/$part-start.png" "$logs/$part-folded.png")
    same=$(differing "$at_start" "$back" "$logs/$part-start.png" "$logs/$part-back.png")
    echo "# $part: the view at start $at_start, after the moment $back; pixels differing from the start:" \
        "folded ${folded:-?} %, after the moment ${same:-?} %"
    check "$part: folded, the window is not drawn (over half its pixels differ)" lt 50 "${folded:-0}"
    check "$part: after the moment the window is drawn (under a tenth of its pixels differ)" lt "${same:-100}" 10
}

(
    trap stop_vigla EXIT
    _e2e_passed=0 _e2e_failed=0
    unset DISPLAY
    export WAYLAND_DISPLAY=$WESTON_SOCKET
    start_vigla wayland QT_QPA_PLATFORM=wayland WAYLAND_DEBUG=client
    check "wayland: the accessibility tree shows the program" a11y wait 30 || exit 1
    check "wayland: the compositor shows the window's toplevel" wait_until 20 scene_has "window 'Vigla'"
    weston_debug scene-graph >"$logs/scene-wayland-start.txt"
    at_start=$(view_geometry)
    weston_screenshot "$logs/wayland-start.png"
    check "wayland: Ok (through the accessibility tree)" a11y press "push button" Ok || exit 1
    check "wayland: the folded window leaves the screen (no view in the scene graph)" \
        wait_until 20 not scene_has "'Vigla"
    weston_debug scene-graph >"$logs/scene-wayland-folded.txt"
    weston_screenshot "$logs/wayland-folded.png"
    protocol="$logs/vigla-wayland.log"
    folded_at=$(wc -l <"$protocol")
    # Minimised, not hidden: a task bar, where the compositor has one, shows the folded title.
    check "wayland: the program asked the compositor to minimise its toplevel" \
        grep -q 'xdg_toplevel@[0-9]*\.set_minimized()' "$protocol"
    check "wayland: which is titled \"$folded_title\" meanwhile" \
        grep -qF "set_title(\"$folded_title\")" "$protocol"
    check "wayland: and kept, not destroyed, while folded" not grep -q 'xdg_toplevel@[0-9]*\.destroy()' "$protocol"
    check "wayland: the reminder fires (the notice is sent)" wait_until 30 fired || exit 1
    check "wayland: the compositor shows its toplevel after the moment, titled Vigla" \
        wait_until 20 scene_has "window 'Vigla'"
    weston_debug scene-graph >"$logs/scene-wayland-back.txt"
    back=$(view_geometry)
    sleep 0.5 # its first frames drawn
    check "wayland: the compositor's screenshot after the moment is taken" weston_screenshot "$logs/wayland-back.png"
    drawn_again wayland
    after=$(tail -n +"$folded_at" "$protocol")
    check "wayland: at the moment the program let the folded toplevel go" \
        grep -q 'xdg_toplevel@[0-9]*\.destroy()' <<<"$after"
    check "wayland: and made a new one" grep -q 'get_toplevel' <<<"$after"
    check "wayland: the compositor configured it" grep -q 'xdg_toplevel@[0-9]*\.configure(' <<<"$after"
    check "wayland: the program answered the configure" grep -q 'xdg_surface@[0-9]*\.ack_configure(' <<<"$after"
    check "wayland: and committed a buffer to its surface" \
        grep -Pzq 'wl_surface@[0-9]+\.attach\(wl_buffer@[0-9]+[^\n]*\n(.*\n)*?.*wl_surface@[0-9]+\.commit\(\)' <<<"$after"
    notice_is_complete $((notified + 1)) "$message" wayland
    check "wayland: the program is still running" kill -0 "$vpid"
    stop_vigla
    finish >/dev/null
)
check "wayland: every check of the part passed" test $? -eq 0
notified=$(notice_count Notify)

(
    trap 'stop_pid spy_pid; stop_vigla' EXIT
    _e2e_passed=0 _e2e_failed=0
    export DISPLAY=$WESTON_X_DISPLAY
    start_vigla xwayland QT_QPA_PLATFORM=xcb
    wid=$(wait_for_window Vigla 30)
    check "xwayland: the window maps" test -n "$wid" || exit 1
    LC_ALL=C xprop -spy -id "$wid" WM_STATE _NET_WM_STATE >"$logs/xwayland-states.txt" 2>&1 &
    spy_pid=$!
    check "xwayland: the accessibility tree shows the program" a11y wait 30 || exit 1
    wait_until 20 scene_has "'Vigla'"
    at_start=$(view_geometry)
    weston_screenshot "$logs/xwayland-start.png"
    pressed=$EPOCHREALTIME
    check "xwayland: Ok (through the accessibility tree)" a11y press "push button" Ok || exit 1
    check "xwayland: the folded window is unmapped" wait_until 20 unmapped "$wid" || exit 1
    echo "# xwayland: the window left the screen $(awk -v a="$pressed" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }') s" \
        "after Ok; WM_STATE seen meanwhile: $(grep -o 'window state: [A-Za-z]*' "$logs/xwayland-states.txt" | sort -u | tr '\n' ' ')"
    check "xwayland: the window manager never made it Iconic" not grep -q Iconic "$logs/xwayland-states.txt"
    check "xwayland: the compositor has no view of it" wait_until 20 not scene_has "'Vigla"
    weston_debug scene-graph >"$logs/scene-xwayland-folded.txt"
    weston_screenshot "$logs/xwayland-folded.png"
    check "xwayland: the reminder fires (the notice is sent)" wait_until 30 fired || exit 1
    check "xwayland: the window is mapped again and viewable" wait_until 20 viewable "$wid"
    check "xwayland: WM_STATE Normal" wait_until 20 state_is "$wid" Normal
    check "xwayland: titled Vigla" test "$(window_title "$wid")" == Vigla
    echo "# xwayland: $(net_wm_state "$wid")"
    check "xwayland: the compositor shows it (an XWayland view in the scene graph)" \
        wait_until 20 scene_has "'Vigla'"
    weston_debug scene-graph >"$logs/scene-xwayland-back.txt"
    back=$(view_geometry)
    sleep 0.5
    check "xwayland: the compositor's screenshot after the moment is taken" weston_screenshot "$logs/xwayland-back.png"
    drawn_again xwayland
    kill "$spy_pid" 2>/dev/null
    stop_vigla
    finish >/dev/null
)
check "xwayland: every check of the part passed" test $? -eq 0
weston_stop

finish
