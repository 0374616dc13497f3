#!/usr/bin/env bash
# The alarm's sound on the real program and sound server, recorded from the null sink's monitor.
# Run it inside session.sh, with a notification server of the test's own (notifyd.py) and the
# program's clock in a file the test moves (libfaketime).
#   1. A 30-s sound, each time stopped another way: a click in the window and a key once the
#      input held at the return is over, the notice's click, its dismissal (the server's
#      NotificationClosed, reason 2), Ok and Esci (pressed through the accessibility tree, so that
#      no input device touches the window first). Each row: the recording goes quiet within 10 s,
#      and no second notice comes, as nothing was armed again.
#   2. A copy of the program elsewhere, with a module and a ding planted beside it as its install
#      would have them: neither is taken. The build's copy plays the build's ding; the installed
#      program's copy looks only where it is installed.
# VIGLA_BIN overrides the program (default: build/vigla); VIGLA_BUILD_DIR its build tree.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$root/tests/e2e/lib.sh"
vigla=${VIGLA_BIN:-$root/build/vigla}
build=${VIGLA_BUILD_DIR:-$root/build}
here="$root/tests/e2e/alarm"
logs="$VIGLA_ARTIFACTS/sound"
mkdir -p "$logs"

work=$(mktemp -d "${TMPDIR:-/tmp}/vigla-e2e.XXXXXX")
source "$root/tests/e2e/firing.sh"
vpid='' parec_pid=''
cleanup() {
    stop_pid parec_pid
    stop_vigla
    stop_pid notifyd_pid
    rm -rf "$work"
}
trap cleanup EXIT

check "the program is built" test -x "$vigla" || exit 1
check "libfaketime is installed" test -r "$faketime_lib" || exit 1
check "the test's notification server owns org.freedesktop.Notifications" notifyd_start || exit 1

long="$work/lungo.wav"
check "sox makes a 30-s sound" sox -n -r 44100 -b 16 -c 1 "$long" synth 30 sine 440 vol 0.5 || exit 1
due=$(date -d '2031-07-19 09:00:00' +%s)

# start_vigla NAME PROGRAM [VAR=VALUE...]: the program in a folder of its own, the settings file
# holding 09.00 of 19/07/31; its window in $wid.
start_vigla() {
    local name=$1 program=$2
    shift 2
    mkdir -p "$work/$name" && cd "$work/$name" || return 1
    set_clock $((due - 60))
    printf '[VIGLA]\r\nData=19/07/31\r\nOra=09.00\r\nMessaggio=Suona\r\n' >VIGLA.INI
    env LD_PRELOAD="$faketime_lib" FAKETIME_TIMESTAMP_FILE="$clock_file" FAKETIME_NO_CACHE=1 NO_FAKE_STAT=1 \
        QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb \
        ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" "$@" \
        "$program" >"$logs/vigla-$name.log" 2>&1 &
    vpid=$!
    wid=$(wait_for_window Vigla 20)
    check "$name: the window maps" test -n "$wid" || return 1
    check "$name: the accessibility tree shows the program" a11y wait 20
}

start_recording() {
    stop_pid parec_pid
    parec --latency-msec=20 --device="$VIGLA_NULL_SINK.monitor" --format=s16le --rate=44100 --channels=1 \
        --raw >"$work/rec-$1.raw" 2>"$logs/parec-$1.log" &
    # shellcheck disable=SC2034 # stop_pid reads it by its name
    parec_pid=$!
    # The monitor gives silence while nothing plays: data flowing means the recording is on.
    wait_until 20 test -s "$work/rec-$1.raw"
}
audible() { [[ -n "$(python3 "$here/audible.py" "$1")" ]]; }
quiet_after() { python3 "$here/audible.py" "$1" "$2" >/dev/null; }
streams() { pactl list short sink-inputs 2>/dev/null; }
playing() { [[ -n "$(streams)" ]]; }
ticked() { a11y states "check box" "Suono.:" | grep -qx checked; }
state_is() { [[ "$(wm_state "$wid")" == "$1" ]]; }
focus_moved() { [[ "$(a11y focused)" != "$1" ]]; }

# fire ROW: Ok through the accessibility tree a few seconds before the moment, then the firing:
# the window back and the sound heard.
fire() {
    local row=$1
    start_recording "$row" || return 1
    set_clock $((due - 4))
    notified=$(notice_count Notify)
    a11y press "push button" Ok || return 1
    check "$row: Ok folds the window" wait_until 10 state_is Iconic || return 1
    check "$row: the window comes back at the moment" wait_until 20 state_is Normal || return 1
    check "$row: one notice" wait_until 10 test "$(notice_count Notify)" -eq $((notified + 1)) || return 1
    check "$row: the sound plays" wait_until 20 audible "$work/rec-$row.raw"
}

# silenced ROW: the recording goes quiet within 10 s of the stop, and stays so; no second notice.
silenced() {
    local row=$1 rec="$work/rec-$1.raw" start=$EPOCHREALTIME
    if check "$row: the recording goes quiet" wait_until 10 quiet_after "$rec" 1.0; then
        echo "# $row: quiet for a second $(awk -v s="$start" -v n="$EPOCHREALTIME" 'BEGIN { printf "%.2f", n - s }') s" \
            "after the stop; audible parts: $(python3 "$here/audible.py" "$rec" | tr '\n' ';')"
    fi
    check "$row: no stream is left on the server" wait_until 10 not playing || echo "# streams: $(streams)" >&2
    sleep 2 # two ticks: a firing again would show by now
    check "$row: no second notice" test "$(notice_count Notify)" -eq $((notified + 1))
    stop_pid parec_pid
}

# --- 1: a long sound, stopped each way ---
if start_vigla stop "$vigla"; then
    check "the sound field takes the long sound" a11y settext text Suono "$long"
    check "the sound box is ticked" a11y press "check box" "Suono.:"
    check "it shows ticked" wait_until 10 ticked
    # fire_long ROW: the firing, and its sound still playing when the row stops it.
    fire_long() { fire "$1" && check "$1: the sound is still playing" playing; }

    if fire_long click; then
        # Clicks in the time field until one acts: the first after the input hold.
        read -r x y < <(a11y center text "Ora di Avvio")
        before=$(a11y focused)
        for ((i = 0; i < 20; i++)); do
            xdotool mousemove "$x" "$y" click 1
            wait_until 1 focus_moved "$before" && break
        done
        check "click: a click after the hold reaches the window" focus_is "Ora di Avvio"
        silenced click
    fi

    if fire_long key; then
        before=$(a11y focused)
        for ((i = 0; i < 20; i++)); do
            xdotool key Tab
            wait_until 1 focus_moved "$before" && break
        done
        check "key: a key after the hold reaches the window" focus_moved "$before"
        silenced key
    fi

    if fire_long "notice clicked"; then
        kill -USR1 "$notifyd_pid"
        silenced "notice clicked"
    fi

    if fire_long "notice dismissed"; then
        id=$(notices Notify | tail -n 1 | python3 -c 'import json, sys; print(json.load(sys.stdin)["id"])')
        dbus-send --session --type=signal /org/freedesktop/Notifications \
            org.freedesktop.Notifications.NotificationClosed "uint32:$id" uint32:2
        silenced "notice dismissed"
    fi

    if fire_long Ok; then
        set_clock $((due - 60)) # a moment to come: Ok arms it and nothing fires meanwhile
        a11y press "push button" Ok
        silenced Ok
    fi

    if fire_long Esci; then
        a11y press "push button" Esci
        silenced Esci
        check "Esci: the program ends with status 0" wait_exit "$vpid" 20
        vpid=
    fi
fi
stop_vigla

# --- 2: nothing taken from beside a copy of the program ---
planted=$work/x
mkdir -p "$planted/bin" "$planted/lib/x86_64-linux-gnu/vigla" "$planted/share/vigla"
cp "$build/tests/platform/libvigla_planted.so" "$planted/lib/x86_64-linux-gnu/vigla/vigla-sound.so"
sox -n -r 44100 -b 16 -c 1 "$planted/share/vigla/ding.wav" synth 0.5 sine 880 vol 0.5
marker=$work/planted-ran

cp "$vigla" "$planted/bin/vigla"
if start_vigla copy "$planted/bin/vigla" VIGLA_PLANTED_MARKER="$marker"; then
    check "copy: the sound field holds the build's ding" \
        test "$(a11y text text Suono)" == "$build/share/vigla/ding.wav"
    check "copy: the sound box is ticked" a11y press "check box" "Suono.:"
    if fire copy; then
        check "copy: the ding is heard to its end" wait_until 20 quiet_after "$work/rec-copy.raw" 1.0
    fi
    check "copy: the module planted beside it never ran" test ! -e "$marker"
fi
stop_vigla

installed_module=$(strings "$build/to-install/vigla" | grep -m1 '/vigla-sound\.so$')
rm -f "$marker"
cp "$build/to-install/vigla" "$planted/bin/vigla"
if start_vigla installed-copy "$planted/bin/vigla" VIGLA_PLANTED_MARKER="$marker"; then
    check "installed copy: the sound field holds the installed ding" \
        test "$(a11y text text Suono)" == "${installed_module%/lib/*}/share/vigla/ding.wav"
    check "installed copy: the sound box is ticked" a11y press "check box" "Suono.:"
    a11y press "push button" Ok
    if [[ ! -e "$installed_module" ]]; then
        # Not installed here: Ok says so at once, naming the module it looked for.
        check "installed copy: Ok reports the missing module $installed_module" wait_until 20 \
            a11y has label "Impossibile riprodurre il suono: il modulo audio '$installed_module' non esiste."
    fi
    check "installed copy: the module planted beside it never ran" test ! -e "$marker"
fi
stop_vigla

finish
