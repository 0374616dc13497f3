#!/usr/bin/env bash
# The desktop's notices at the firing and at the program's end, on openbox, which has no
# notification server of its own: the test's own (notifyd.py) records what the program sends.
# - The message goes as typed: escaped for a server that reads markup (body-markup), raw otherwise.
# - Every end of the program (Esci through the accessibility tree, the menu, Alt+F4, the window
#   manager's close, SIGTERM), taken right after the return, withdraws every notice it showed.
# Run it inside session.sh. VIGLA_BIN overrides the program (default: build/vigla).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$root/tests/e2e/lib.sh"
vigla=$(realpath -m "${VIGLA_BIN:-$root/build/vigla}")
logs="$VIGLA_ARTIFACTS/notices"
rm -rf "$logs"
mkdir -p "$logs"

work=$(mktemp -d "${TMPDIR:-/tmp}/vigla-e2e.XXXXXX")
source "$root/tests/e2e/firing.sh"
vpid=''
cleanup() {
    stop_vigla
    stop_pid notifyd_pid
    rm -rf "$work"
}
trap cleanup EXIT

check "the program is built" test -x "$vigla" || exit 1
check "libfaketime is installed" test -r "$faketime_lib" || exit 1

due=$(date -d '2031-07-19 09:00:00' +%s)
message='Tom & Jerry <3'
a11y() { /usr/bin/python3 "$root/tests/e2e/a11y.py" "$vpid" "$@"; }
state_is() { [[ "$(wm_state "$wid")" == "$1" ]]; }
fired() { (($(notice_count Notify) > 0)); }
# shellcheck disable=SC2001 # a pattern of entities, which bash's own replacement cannot say
no_bare_markup() { [[ "$(sed 's/&[a-z]*;//g' <<<"$1")" != *[\&\<]* ]]; }

# fire PART [LABEL]: the program in a folder of its own, armed for 09.00 with the message, folded by Ok;
# the clock then reaches the moment and the window comes back with its notice.
fire() {
    local label=${2:-$1}
    mkdir "$work/$1" && cd "$work/$1" || return 1
    set_clock $((due - 60))
    printf '[VIGLA]\r\nData=19/07/31\r\nOra=09.00\r\nMessaggio=%s\r\n' "$message" >VIGLA.INI
    LD_PRELOAD=$faketime_lib FAKETIME_TIMESTAMP_FILE="$clock_file" FAKETIME_NO_CACHE=1 NO_FAKE_STAT=1 \
        QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb \
        ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
        "$vigla" >"$logs/vigla-$1.log" 2>&1 &
    vpid=$!
    wid=$(wait_for_window Vigla 20)
    check "$label: the window maps" test -n "$wid" || return 1
    check "$label: it can be made active" activate_window "$wid" 20 || return 1
    check "$label: the accessibility tree shows the program" a11y wait 20 || return 1
    xdotool key alt+o
    check "$label: Alt+O folds the window" wait_until 20 state_is Iconic || return 1
    set_clock $((due + 1))
    check "$label: at the moment the notice is sent" wait_until 20 fired || return 1
    check "$label: the window is back" wait_until 20 state_is Normal
}

# Each notice the server showed has been taken away by the program.
all_withdrawn() {
    local id
    for id in $(notices Notify | sed -n 's/.*"id": \([0-9]*\),.*/\1/p' | sort -u); do
        notices CloseNotification | grep -q "\"id\": $id}" || return 1
    done
}
ended_with_zero() {
    wait_exit "$vpid" 20
    local status=$?
    [[ $status -ne 124 ]] && vpid=
    test "$status" -eq 0
}
# keys KEY...: sent once a second until the program has ended: the window that came back drops
# input for its first second.
keys() {
    local i
    for ((i = 0; i < 20; i++)); do
        xdotool key "$@"
        wait_until 1 _e2e_gone "$vpid" && return 0
    done
}
close_by_wm() { # _NET_CLOSE_WINDOW, as a task bar or the frame's close button asks it
    /usr/bin/python3 - "$wid" <<'PY'
import sys
from Xlib import X, display, protocol
d = display.Display()
root = d.screen().root
event = protocol.event.ClientMessage(window=int(sys.argv[1]), client_type=d.intern_atom("_NET_CLOSE_WINDOW"),
                                     data=(32, [X.CurrentTime, 2, 0, 0, 0]))
root.send_event(event, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
d.flush()
PY
}

# --- The message as typed, markup or not ---

for caps in "actions,body" "actions,body,body-markup"; do
    export NOTIFYD_CAPS=$caps
    check "a server answering GetCapabilities with $caps owns the service" notifyd_start || exit 1
    part=plain
    want=$message
    if [[ $caps == *body-markup* ]]; then
        part=markup
        want='Tom &amp; Jerry &lt;3'
    fi
    if fire "$part"; then
        body=$(notices Notify | tail -n 1 | python3 -c 'import json, sys; print(json.loads(sys.stdin.read())["body"])')
        echo "# the body sent: $body"
        check "$part: the body carries the message as \"$want\"" test "${body#*"$want"}" != "$body"
        [[ $part == markup ]] && check "$part: ... and no & or < outside an entity" no_bare_markup "$body"
    fi
    check "$part: Esci through the accessibility tree" a11y press "push button" Esci
    check "$part: the program ends with status 0" ended_with_zero
    check "$part: every notice it showed is withdrawn" all_withdrawn
    stop_vigla
    stop_pid notifyd_pid
done
unset NOTIFYD_CAPS

# --- Every end of the program withdraws every notice ---

ends=(
    "the menu's Esci|keys alt+f e"
    "Alt+F4|keys alt+F4"
    "the window manager's close|close_by_wm"
    "SIGTERM|terminate"
)
terminate() { kill -TERM "$vpid"; }
check "the test's notification server owns the service" notifyd_start || exit 1
ended=0
for row in "${ends[@]}"; do
    IFS='|' read -r how action <<<"$row"
    : >"$record"
    part=end$((++ended))
    fire "$part" "$how" || continue
    $action
    check "$how: the program ends with status 0" ended_with_zero
    check "$how: every notice it showed is withdrawn" all_withdrawn ||
        sed 's/^/# /' "$record" >&2
    stop_vigla
done

finish
