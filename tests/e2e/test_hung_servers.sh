#!/usr/bin/env bash
# The real program next to servers that accept a connection and never answer (tests/e2e/hung/silent.py,
# as a hung dbus-daemon or sound server would), on a real desktop:
# - session buses that hang at each step of the connection, answer late, or sit behind a dead first
#   entry of the address: the window maps, and the bus is used only when it answered Hello in time
#   (the time it took is printed, not asserted), with and without GNOME's environment;
# - a silent sound server: at the firing the window keeps answering accessibility calls every 50 ms
#   (the longest wait is printed; asserted only to stay under a second), and the sound's report
#   comes, naming no audio device.
# Run it inside session.sh. VIGLA_BIN overrides the program (default: build/vigla).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$root/tests/e2e/lib.sh"
source "$root/tests/e2e/faults/lib.sh"

log=$VIGLA_ARTIFACTS/vigla-hung.log
silent_pid=
pinger_pid=
fake_pid=
cleanup() {
    [[ -n "$pinger_pid" ]] && kill "$pinger_pid" 2>/dev/null
    [[ -n "$silent_pid" ]] && kill "$silent_pid" 2>/dev/null
    [[ -n "$fake_pid" ]] && kill "$fake_pid" 2>/dev/null
    faults_cleanup
}
trap cleanup EXIT

stop() {
    echo "# the program's output is in $log" >&2
    screenshot "$VIGLA_ARTIFACTS/vigla-hung.png" 2>/dev/null
    finish
    exit 1
}

# silent_server PATH: starts a silent server on that socket and waits until it listens.
silent_server() {
    /usr/bin/python3 "$root/tests/e2e/hung/silent.py" "$1" >"$work/silent.out" 2>&1 &
    silent_pid=$!
    wait_until 10 grep -qx ready "$work/silent.out"
}
stop_silent_server() {
    kill "$silent_pid" 2>/dev/null
    wait "$silent_pid" 2>/dev/null
    silent_pid=
}

check "the program is built" test -x "${VIGLA_BIN:-$root/build/vigla}" || stop
check "libfaketime is installed" test -r "$faketime_lib" || stop
faults_setup || stop
day=2027-03-15
fake_set "$day 09:00:00"

# --- Session buses that fail as hung ones do (tests/e2e/hung/bus.py), in front of the session's ---
# Each row: the fake bus's mode, the address the program gets (@ for the fake's socket), and whether
# the program is to use the bus (its own check and Qt's connection: two or more accepted) or give it
# up (only the check's). The window maps either way. The table runs in the plain environment and in
# GNOME's, where Qt's GTK theme connects to the bus inside QApplication's constructor.
bus_rows=(
    "silent|unix:path=@|given up"
    "begin|unix:path=@|given up"
    "slow:600|unix:path=@|given up"
    "slow:400|unix:path=@|used"
    "slow:0|unix:path=$work/no-bus;unix:path=@|used"
)
fake_bus() { # MODE: starts the fake bus at $work/fake-bus
    /usr/bin/python3 "$root/tests/e2e/hung/bus.py" "$work/fake-bus" "$1" "$DBUS_SESSION_BUS_ADDRESS" \
        >"$work/fake.out" 2>"$work/fake.err" &
    fake_pid=$!
    wait_until 10 grep -qx ready "$work/fake.out"
}
accepted() { grep -cx accepted "$work/fake.out"; }
gtk_theme_loaded() { grep -q libqgtk3 "/proc/$1/maps"; }
program=$(realpath -m "${VIGLA_BIN:-$root/build/vigla}")

for desktop in plain GNOME; do
    desktop_env=()
    [[ $desktop == GNOME ]] && desktop_env=(XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_DESKTOP=gnome DESKTOP_SESSION=gnome)
    for row in "${bus_rows[@]}"; do
        IFS='|' read -r mode address want <<<"$row"
        address=${address//@/$work/fake-bus}
        what="$desktop, bus $mode"
        [[ $address == *";"* ]] && what="$desktop, bus $mode behind a dead first entry"
        check "[$what] the fake bus listens" fake_bus "$mode" || stop
        started=$(_e2e_now_us)
        (cd "$work" && exec env DBUS_SESSION_BUS_ADDRESS="$address" QT_QPA_PLATFORM=xcb "${desktop_env[@]}" \
            "$program") >"$log" 2>&1 &
        vpid=$!
        # 20 s is a generous bound for a window that comes in well under one; a check that waited
        # without a bound would be one such as the hang it looks for.
        wid=$(wait_for_window Vigla 20)
        mapped=$(_e2e_now_us)
        check "[$what] the window maps" test -n "$wid" || stop
        echo "# mapped $(((mapped - started) / 1000)) ms after the start"
        [[ $desktop == GNOME ]] && check "[$what] Qt's GTK theme is loaded" gtk_theme_loaded "$vpid"
        if [[ $want == used ]]; then
            check "[$what] the bus is used" wait_until 10 test "$(accepted)" -ge 2
        else
            check "[$what] the bus is given up: only the check connected" test "$(accepted)" -eq 1
        fi
        activate_window "$wid" 10
        quit_by_esci vpid 10
        kill "$fake_pid" 2>/dev/null
        wait "$fake_pid" 2>/dev/null
        fake_pid=
    done
done

# --- A sound server that never answers ---

check "a silent sound server listens" silent_server "$work/pulse" || stop
check "the program starts with it as its sound server" start_program "$log" PULSE_SERVER="unix:$work/pulse" || stop
check "the message is typed" type_into Messaggio "Server muto" || stop
check "the sound is the ding" type_into Suono "$root/data/ding.wav" || stop
check "Suono.: is ticked" set_box Suono.: on || stop
check "Programma: is cleared" set_box Programma: off || stop
check "armed for 09.01" arm 09.01 || stop

rm -f "$work/stop"
/usr/bin/python3 "$root/tests/e2e/hung/stalls.py" "$vpid" "$work/stop" >"$work/stalls.out" 2>&1 &
pinger_pid=$!
fake_set "$day 09:00:57"
check "the reminder fires" wait_until 20 _is_state Normal || stop
check "the sound's report names no audio device" wait_until 30 report_shows \
    "Impossibile aprire il suono '$root/data/ding.wav': nessun dispositivo audio disponibile." || stop
touch "$work/stop"
wait "$pinger_pid"
pinger_pid=
read -r _ calls _ longest <"$work/stalls.out"
echo "# across the firing: $calls accessibility calls, the longest answered after ${longest:-?} ms"
check "the window answered throughout, never stalled for a second" test "${longest:-99999}" -lt 1000
check "the report is closed with Enter" close_report "Vigla - Server mut" || stop
stop_silent_server

activate_window "$wid" 10
ended=$vpid
quit_by_esci vpid 10
[[ -z "$vpid" ]] && forget_fake_clock "$ended"
finish
