#!/usr/bin/env bash
# The program in an XFCE user's session: xfwm4 with four workspaces, XDG_CURRENT_DESKTOP=XFCE on X11
# (so Qt loads its GTK theme), and xfce4-notifyd, started as the session's autostart starts it, as
# the notification server. Run it inside session.sh. The program starts anew in a folder of its own,
# its reminder set for 09.00 by its own clock (libfaketime, a file the test moves).
#   - Ok on the first workspace folds the window; the user moves to the second; at the moment the
#     window comes back there, and the user is left where they are.
#   - The notice's body reaches xfce4-notifyd, which reads markup, escaped: "Tom & Jerry <3" shows
#     as typed.
#   - Esci withdraws every notice the program showed, and xfce4-notifyd closes each.
#   - Up again but left on the second workspace, the user on the third presses the notice's button:
#     the window comes to the third, active, and the user is left there.
# VIGLA_BIN overrides the program (default: build/vigla).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$root/tests/e2e/lib.sh"
source "$root/tests/e2e/xfwm4.sh"
vigla=$(realpath -m "${VIGLA_BIN:-$root/build/vigla}")
logs="$VIGLA_ARTIFACTS/xfce"
rm -rf "$logs"
mkdir -p "$logs"

work=$(mktemp -d "${TMPDIR:-/tmp}/vigla-e2e.XXXXXX")
source "$root/tests/e2e/firing.sh"
vpid='' notifyd_pid='' monitor_pid=''
cleanup() {
    stop_vigla
    stop_pid notifyd_pid
    stop_pid monitor_pid
    xfwm4_stop
    rm -rf "$work"
}
trap cleanup EXIT

notifyd=/usr/lib/x86_64-linux-gnu/xfce4/notifyd/xfce4-notifyd
check "the program is built" test -x "$vigla" || exit 1
check "libfaketime is installed" test -r "$faketime_lib" || exit 1
check "xfce4-notifyd is installed (scripts/packages.txt)" test -x "$notifyd" || exit 1

# What an XFCE session sets (startxfce4, lightdm's xfce session).
export XDG_CURRENT_DESKTOP=XFCE XDG_SESSION_DESKTOP=xfce DESKTOP_SESSION=xfce XDG_SESSION_TYPE=x11
check "xfwm4: its screen and window manager start" xfwm4_start "$logs/xfwm4" || exit 1
export DISPLAY=$XFWM4_DISPLAY

# The session bus's traffic, to see what xfce4-notifyd was sent and what it answered: the server
# keeps no record a test can read. dbus-monitor is not part of the session.
dbus-monitor --session >"$logs/bus.txt" 2>"$logs/dbus-monitor.log" &
# shellcheck disable=SC2034 # stopped through stop_pid
monitor_pid=$!
monitoring() { grep -q 'member=NameAcquired' "$logs/bus.txt"; }
check "dbus-monitor watches the session bus" wait_until 20 monitoring || exit 1

"$notifyd" >"$logs/xfce4-notifyd.log" 2>&1 &
notifyd_pid=$!
caps() {
    dbus-send --session --print-reply --dest=org.freedesktop.Notifications /org/freedesktop/Notifications \
        org.freedesktop.Notifications.GetCapabilities 2>/dev/null
}
owner() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.Notifications 2>/dev/null |
        sed -n 's/.*uint32 //p'
}
owned() { [[ "$(owner)" == "$notifyd_pid" ]]; }
check "xfce4-notifyd owns org.freedesktop.Notifications" wait_until 20 owned || exit 1
check "xfce4-notifyd reads markup in a notice's body (body-markup)" grep -q '"body-markup"' <<<"$(caps)"

# bus_calls: from the bus's traffic, one line for each Notify (notify ID BODY), CloseNotification
# (close ID), NotificationClosed (closed ID REASON) and ActionInvoked (invoked ID KEY), in order.
bus_calls() {
    /usr/bin/python3 - "$logs/bus.txt" <<'PY'
import re, sys

messages = []  # (header, [argument lines])
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    if re.match(r"^(method call|method return|signal|error) ", line):
        messages.append((line, []))
    elif messages:
        messages[-1][1].append(line.strip())

def field(header, name):
    m = re.search(r"\b%s=(\S+)" % name, header)
    return m.group(1) if m else None

def values(args, kind):
    return [a[len(kind) + 1:] for a in args if a.startswith(kind + " ")]

calls = {}
for header, args in messages:
    member = field(header, "member")
    if header.startswith("method call") and member == "Notify":
        calls[(field(header, "sender"), field(header, "serial"))] = values(args, "string")
    elif header.startswith("method return"):
        strings = calls.pop((field(header, "destination"), field(header, "reply_serial")), None)
        if strings is not None:
            print("notify", values(args, "uint32")[0], strings[3][1:-1])
    elif header.startswith("method call") and member == "CloseNotification":
        print("close", values(args, "uint32")[0])
    elif header.startswith("signal") and member == "NotificationClosed":
        print("closed", *values(args, "uint32")[:2])
    elif header.startswith("signal") and member == "ActionInvoked":
        print("invoked", values(args, "uint32")[0], values(args, "string")[0][1:-1])
PY
}
notified() { (($(bus_calls | grep -c '^notify ') >= $1)); }
invoked() { bus_calls | grep -q '^invoked [0-9]* default$'; }
shown=0
# Every notice xfce4-notifyd showed is closed; the last one closed was withdrawn by the program
# (CloseNotification, then reason 3).
all_closed() {
    bus_calls | awk '
        $1 == "notify" { open[$2] = 1; asked[$2] = 0 }
        $1 == "close" { asked[$2] = 1 }
        $1 == "closed" && ($2 in open) { delete open[$2]; last = $2; reason = $3; by_program = asked[$2] }
        END { for (id in open) exit 1; exit !(last != "" && reason == 3 && by_program) }'
}
cardinal() { LC_ALL=C xprop "$@" 2>/dev/null | sed -n 's/.* = \([0-9]*\)$/\1/p'; }
current_desktop() { cardinal -root _NET_CURRENT_DESKTOP; }
window_desktop() { cardinal -id "$1" _NET_WM_DESKTOP; }
desktop_is() { [[ "$(current_desktop)" == "$1" ]]; }
on_desktop() { [[ "$(window_desktop "$1")" == "$2" ]]; }
state_is() { [[ "$(wm_state "$wid")" == "$1" ]]; }
title_is() { [[ "$(window_title "$wid")" == "$1" ]]; }
viewable() { [[ "$(LC_ALL=C xwininfo -id "$1" 2>/dev/null)" == *'Map State: IsViewable'* ]]; }
gtk_theme_loaded() { grep -q libqgtk3 "/proc/$1/maps"; }

due=$(date -d '2031-07-19 09:00:00' +%s)
message='Tom & Jerry <3'
check "xfwm4 has four workspaces" test "$(cardinal -root _NET_NUMBER_OF_DESKTOPS)" == 4 || exit 1

# fold_and_return PART: the program in a folder of its own, armed for 09.00; Ok on the first
# workspace, the user moves to the second, and at the moment the window comes back there.
fold_and_return() {
    mkdir "$work/$1" && cd "$work/$1" || return 1
    xdotool set_desktop 0
    check "$1: the user starts on the first workspace" wait_until 20 desktop_is 0 || return 1
    set_clock $((due - 60))
    printf '[VIGLA]\r\nData=19/07/31\r\nOra=09.00\r\nMessaggio=%s\r\n' "$message" >VIGLA.INI
    LD_PRELOAD=$faketime_lib FAKETIME_TIMESTAMP_FILE="$clock_file" FAKETIME_NO_CACHE=1 NO_FAKE_STAT=1 \
        ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
        "$vigla" >"$logs/vigla-$1.log" 2>&1 &
    vpid=$!
    wid=$(wait_for_window Vigla 20)
    check "$1: the window maps" test -n "$wid" || return 1
    check "$1: Qt loaded its GTK theme, as XFCE's users have it" gtk_theme_loaded "$vpid"
    check "$1: the window is on the first workspace" wait_until 20 on_desktop "$wid" 0
    check "$1: it can be made active" activate_window "$wid" 20 || return 1
    xdotool key alt+o
    check "$1: Alt+O folds the window (WM_STATE Iconic)" wait_until 20 state_is Iconic || return 1
    xdotool set_desktop 1
    check "$1: the user moves to the second workspace" wait_until 20 desktop_is 1 || return 1
    shown=$(bus_calls | grep -c '^notify ')
    set_clock "$due"
    check "$1: at the moment the notice reaches xfce4-notifyd" wait_until 30 notified $((shown + 1)) || return 1
    check "$1: the window comes back (WM_STATE Normal)" wait_until 20 state_is Normal
    wait_until 20 on_desktop "$wid" 1
    check "$1: on the workspace the user is on (the window's: $(window_desktop "$wid"))" on_desktop "$wid" 1
    check "$1: the user is still there (the current workspace: $(current_desktop))" desktop_is 1
    check "$1: the window is viewable" viewable "$wid"
    check "$1: titled Vigla" wait_until 20 title_is Vigla
}

# --- the notice's body, and Esci withdrawing it ---
if fold_and_return esci; then
    body=$(bus_calls | sed -n 's/^notify [0-9]* //p' | tail -n 1)
    echo "# the body xfce4-notifyd got: $body"
    check "esci: the body is the message escaped, so it shows as typed" test "$body" == 'Tom &amp; Jerry &lt;3'
    activate_window "$wid" 20
    quit_by_esci vpid
    check "esci: xfce4-notifyd closed every notice, withdrawn by the program ($(bus_calls | tr '\n' ' '))" \
        wait_until 20 all_closed
fi
stop_vigla

# --- the notice's button, the window up on a workspace the user has left ---
# The click is XTest's (xdotool), on xfce4-notifyd's own popup; a click on its text only dismisses it.
if fold_and_return click; then
    xdotool set_desktop 2
    check "click: the user moves on to the third workspace" wait_until 20 desktop_is 2
    popup=$(xdotool search --onlyvisible --class xfce4-notifyd 2>/dev/null | head -n 1)
    if check "click: xfce4-notifyd shows the notice" test -n "$popup"; then
        screenshot "$logs/notice.png" "$popup"
        # The button (the program's action, "Mostra") is at the popup's lower right.
        size=$(window_geometry "$popup")
        width=${size%%x*} height=${size#*x} height=${height%%+*}
        xdotool mousemove --window "$popup" $((width * 6 / 10)) $((height * 73 / 100)) click 1
        check "click: the button reaches the program as the notice's default action" wait_until 20 invoked
        wait_until 20 on_desktop "$wid" 2
        check "click: the window comes to the third workspace (the window's: $(window_desktop "$wid"))" \
            on_desktop "$wid" 2
        check "click: the user is still there (the current workspace: $(current_desktop))" desktop_is 2
        check "click: the window is active" wait_until 20 _e2e_is_active "$wid"
    fi
    activate_window "$wid" 20
    quit_by_esci vpid
fi
stop_vigla
check "xfce4-notifyd outlives the program" kill -0 "$notifyd_pid"

finish
