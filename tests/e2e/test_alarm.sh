#!/usr/bin/env bash
# Reminders on the real desktop and sound server, set through the window with the keyboard, the
# program's clock faked to just before a whole minute. Run it inside session.sh.
#   1. At 09.00 by that clock: the settings file and the folded window's title and icon name when
#      armed; at the minute the window back and active, the program started with its arguments
#      taken literally, and the test's own sound heard whole (two tones: the first and the last
#      both there, at the right length).
#   2. Re-armed through the window for 09.01: all of it again, the sound again from its start.
#   3. A sound file that does not exist: the error report at Ok and again at the firing, each a
#      window of its own captioned with the application's title, closed with Return; the next
#      reminder still fires and sounds.
#   5. A minute-long sound playing: a new Ok (the sound box unticked), both pressed through the
#      accessibility tree, stops it, its stream gone from the server; and Esci (Alt+E) ends the
#      program with status 0.
# VIGLA_BIN overrides the program (default: build/vigla).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$root/tests/e2e/lib.sh"
vigla=${VIGLA_BIN:-$root/build/vigla}
here="$root/tests/e2e/alarm"

work=$(mktemp -d "${TMPDIR:-/tmp}/vigla-e2e.XXXXXX")
vpid= # the program, while it runs
wid=  # its window
parec_pid=
cleanup() {
    [[ -n "$parec_pid" ]] && kill -INT "$parec_pid" 2>/dev/null
    if [[ -n "$vpid" ]]; then
        kill "$vpid" 2>/dev/null
        wait_exit "$vpid" 10 >/dev/null 2>&1 || kill -KILL "$vpid" 2>/dev/null
        # Killed, libfaketime leaves the shared memory it made for the process behind.
        rm -f "/dev/shm/faketime_shm_$vpid" "/dev/shm/sem.faketime_sem_$vpid"
    fi
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1

# bail: stops at a failure that leaves nothing further worth checking, with what there is to see.
bail() {
    echo "# the program's output is in $VIGLA_ARTIFACTS/vigla-alarm.log" >&2
    screenshot "$VIGLA_ARTIFACTS/alarm-failed.png" 2>/dev/null
    if [[ -n "$vpid" ]] && kill -0 "$vpid" 2>/dev/null; then
        echo "# the program is running; its window $wid: WM_STATE $(wm_state "$wid"), title \"$(window_title "$wid")\"," \
            "$(LC_ALL=C xprop -id "$wid" _NET_WM_STATE 2>/dev/null)" >&2
        a11y dump >"$VIGLA_ARTIFACTS/alarm-failed-a11y.txt" 2>&1
        echo "# its accessibility tree is in $VIGLA_ARTIFACTS/alarm-failed-a11y.txt" >&2
        if command -v gdb >/dev/null; then # where it hangs, if it does
            timeout 60 gdb -p "$vpid" -batch -ex 'thread apply all bt' >"$VIGLA_ARTIFACTS/alarm-failed-stacks.txt" 2>&1
            echo "# its threads' stacks are in $VIGLA_ARTIFACTS/alarm-failed-stacks.txt" >&2
        fi
    else
        echo "# the program is not running" >&2
    fi
    finish
    exit 1
}

check "the program is built" test -x "$vigla" || bail

# The sound: a tone at 660 Hz, then one at 990 Hz, 0.4 s each, so that a recording shows both
# where the sound starts and where it ends.
sound="$work/due toni.wav"
if ! { sox -n -r 44100 -b 16 -c 1 "$work/a.wav" synth 0.4 sine 660 vol 0.5 &&
    sox -n -r 44100 -b 16 -c 1 "$work/b.wav" synth 0.4 sine 990 vol 0.5 &&
    sox "$work/a.wav" "$work/b.wav" "$sound"; }; then
    echo "# sox could not make the sound" >&2
    bail
fi

# The started program and its command line: double quotes group words and nothing else is
# special (an apostrophe is a letter), so none of these may be expanded. The copy keeps the line
# inside the field's 79 characters.
cp "$here/record-args.sh" "$work/pgm.sh"
ran="$work/ran.txt"
command_line="$work/pgm.sh \"a;b\" \"\$(id)\" * \"x  y\" l'a"
expected_args=$'5\na;b\n$(id)\n*\nx  y\nl\'a'
check "the command line fits the field (${#command_line} characters)" test "${#command_line}" -le 79 || bail

fake_start='2031-07-19 08:59:45'
fake_start_s=$(date -d "$fake_start" +%s)
due1=$(date -d '2031-07-19 09:00:00' +%s)
due2=$((due1 + 60))
message='Caffè é pronto'
folded_title='Vigla - Caffè é pr' # the first 10 characters of the message
ini_bytes() { printf '[VIGLA]\r\nData=19/07/31\r\nOra=%s\r\nMessaggio=Caff\xe8 \xe9 pronto\r\n' "$1"; }

# The program's clock is the real one moved by a whole number of seconds, to just before a whole
# minute: an offset holds in every process alike, so the started program reads the same clock,
# and it needs nothing of libfaketime's shared memory, which a start time would (the faketime
# wrapper also refuses to start where another run left its memory behind). Qt has threads: the
# library's thread-safe build.
faketime_lib=/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1
check "libfaketime is installed" test -r "$faketime_lib" || bail
offset=$((fake_start_s - ${EPOCHREALTIME%.*}))
LD_PRELOAD=$faketime_lib FAKETIME="+$offset" NO_FAKE_STAT=1 \
    QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 VIGLA_E2E_RAN="$ran" \
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
    "$vigla" >"$VIGLA_ARTIFACTS/vigla-alarm.log" 2>&1 &
vpid=$!

fake_now() { awk -v o="$offset" -v t="$EPOCHREALTIME" 'BEGIN { printf "%.3f", t + o }'; } # the program's clock
seconds_to() { awk -v d="$1" -v n="$(fake_now)" 'BEGIN { printf "%d", (d > n ? d - n : 0) + 1 }'; }


state_is() { [[ "$(wm_state "$1")" == "$2" ]]; }
title_is() { [[ "$(window_title "$1")" == "$2" ]]; }
viewable() { [[ "$(LC_ALL=C xwininfo -id "$1" 2>/dev/null)" == *'Map State: IsViewable'* ]]; }
is_active() { [[ "$(active_window)" == "$(printf '%d' "$1")" ]]; }
ticked() { [[ $'\n'"$(a11y states "check box" "$1")"$'\n' == *$'\n'checked$'\n'* ]]; }
ini_is() { cmp -s <(ini_bytes "$1") VIGLA.INI; }
ge() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a >= b) }'; }
within() { awk -v x="$1" -v lo="$2" -v hi="$3" 'BEGIN { exit !(x >= lo && x <= hi) }'; }

start_recording() {
    parec --latency-msec=20 --device="$VIGLA_NULL_SINK.monitor" --format=s16le --rate=44100 --channels=1 \
        --raw >"$work/rec-$1.raw" 2>"$work/parec-$1.log" &
    parec_pid=$!
    # The monitor gives silence while nothing plays: data flowing means the recording is on.
    check "recording $1 is running" wait_until 20 test -s "$work/rec-$1.raw"
}

# sound_heard N: after the window came back, records on for a second at least and until the
# recording has gone quiet after the sound; then the sound must be there once and whole.
sound_heard() {
    local n=$1 rec="$work/rec-$1.raw" parts length head tail
    sleep 1
    wait_until 20 python3 "$here/audible.py" "$rec" 1.0 >/dev/null
    kill -INT "$parec_pid"
    wait "$parec_pid"
    parec_pid=
    sox -t raw -r 44100 -e signed-integer -b 16 -c 1 "$rec" "$VIGLA_ARTIFACTS/alarm-sound-$n.wav"
    mapfile -t parts < <(python3 "$here/audible.py" "$rec")
    echo "# recording $n, audible parts (start s, length s, Hz at start, Hz at end): $(printf '[%s] ' "${parts[@]}")"
    check "reminder $n: the sound is heard, once (${#parts[@]} audible parts)" test "${#parts[@]}" -eq 1 || return 1
    read -r _ length head tail <<<"${parts[0]}"
    check "reminder $n: it lasts as long as the file, 0.8 s ± 0.15 (got $length s)" within "$length" 0.65 0.95
    check "reminder $n: it begins with the first tone, 660 Hz (got $head Hz)" within "$head" 620 700
    check "reminder $n: it ends with the last tone, 990 Hz (got $tail Hz)" within "$tail" 940 1040
}

# program_ran N DUE: the started program's record: by the fake clock at or after the due minute,
# and its arguments exactly as written.
program_ran() {
    local n=$1 due=$2 lines
    check "reminder $n: the program is started" wait_until 20 test -f "$ran" || return 1
    mapfile -t lines <"$ran"
    echo "# reminder $n: the program ran at $(date -d "@${lines[0]}" '+%H:%M:%S.%N') by the fake clock," \
        "$(awk -v a="${lines[0]}" -v b="$due" 'BEGIN { printf "%.3f", a - b }') s after the minute"
    check "reminder $n: it ran at or after the due minute by the program's clock" ge "${lines[0]}" "$due"
    check "reminder $n: its arguments arrive literally, unexpanded" \
        test "$(printf '%s\n' "${lines[@]:2}")" == "$expected_args"
    rm -f "$ran"
}

# window_back N: the folded window restored at the reminder, then the figures of when.
window_back() {
    local n=$1 timeout=$2
    check "reminder $n: the window comes back (WM_STATE Normal)" wait_until "$timeout" state_is "$wid" Normal ||
        return 1
    echo "# reminder $n: the window was seen back at $(date -d "@$(fake_now)" '+%H:%M:%S.%N') by the fake clock"
    check "reminder $n: it is viewable" viewable "$wid"
    check "reminder $n: its title is Vigla again" title_is "$wid" Vigla
    check "reminder $n: it is the active window" wait_until 20 is_active "$wid"
}

wid=$(wait_for_window Vigla 20)
check "the window maps" test -n "$wid" -a -n "$vpid" || bail
check "it can be made the active window" activate_window "$wid" 20 || bail
check "the accessibility tree shows the program" a11y wait 20 || bail
check "the time field has the focus at start" focus_is "Ora di Avvio"

# --- 1: 09.00, the date field left at today by the fake clock ---
xdotool type --delay 20 0900
xdotool key Tab
xdotool type --delay 20 "$message"
check "Tab leads on to the date field" tab_to Data
xdotool key Tab Tab Tab Tab Tab space # Btpiu, Btmeno, BtOk, BtEsci, ChBxSuono
xdotool key Tab ctrl+a                # Suono
xdotool type --delay 10 "$sound"
xdotool key Tab Tab space # ApriSuono, ChBxPgm
xdotool key Tab           # Programma
xdotool type --delay 10 "$command_line"
check "Tab has reached the program field" focus_is Programma
check "the sound box is ticked" ticked "Suono.:"
check "the program box is ticked" ticked "Programma:"
xdotool key alt+o

check "reminder 1: VIGLA.INI holds the date, the time and the message (in Windows-1252)" wait_until 20 ini_is 09.00 ||
    od -c VIGLA.INI | sed 's/^/# /'
check "reminder 1: the window folds (WM_STATE Iconic)" wait_until 20 state_is "$wid" Iconic || bail
check "reminder 1: its title is \"$folded_title\" (got \"$(window_title "$wid")\")" title_is "$wid" "$folded_title"
check "reminder 1: so is its icon name (got \"$(icon_name "$wid")\")" test "$(icon_name "$wid")" == "$folded_title"
start_recording 1
echo "# reminder 1 armed at $(date -d "@$(fake_now)" '+%H:%M:%S') by the fake clock"

# Should the window stay folded, whether the rest of the reminder happened tells where it broke.
window_back 1 "$(($(seconds_to "$due1") + 20))" && back=1 || back=
screenshot "$VIGLA_ARTIFACTS/alarm-fired.png" "$wid" || echo "# could not save the screenshot" >&2
program_ran 1 "$due1"
sound_heard 1
[[ -n "$back" ]] || bail

# --- 2: re-armed through the window for the next minute ---
check "reminder 2: Tab leads round to the time field" tab_to "Ora di Avvio" || bail
xdotool key ctrl+a
xdotool type --delay 20 0901
start_recording 2
xdotool key alt+o
check "reminder 2: VIGLA.INI holds the new time" wait_until 20 ini_is 09.01
check "reminder 2: the window folds again" wait_until 20 state_is "$wid" Iconic || bail
window_back 2 "$(($(seconds_to "$due2") + 20))" && back=1 || back=
program_ran 2 "$due2"
sound_heard 2
[[ -n "$back" ]] || bail

# --- 3: a sound that is not there, armed for the minute already begun: due at the next tick ---
missing="$work/manca.wav"
check "reminder 3: Tab leads to the sound field" tab_to Suono || bail
xdotool key ctrl+a
xdotool type --delay 10 "$missing"
xdotool key alt+o
# While folded the main window has the same title, so it does not count.
report=
report_window() { report=$(wait_for_window "$folded_title" 0 2>/dev/null) && [[ "$report" != "$wid" ]]; }
check "reminder 3: an error report titled \"$folded_title\" maps, a window of its own" wait_until 20 report_window ||
    bail
check "reminder 3: the report is managed in the normal state" wait_until 20 state_is "$report" Normal
check "reminder 3: the report is an alert so captioned" a11y has alert "$folded_title"
check "reminder 3: it names the file and the reason" \
    a11y has label "Impossibile aprire il suono '$missing': il file non esiste."
check "reminder 3: the main window is back too" wait_until 20 state_is "$wid" Normal
screenshot "$VIGLA_ARTIFACTS/alarm-report.png" || echo "# could not save the screenshot" >&2
program_ran 3 "$due2"
# Said twice: by Ok's check of the sound, and by the firing, which tried it again.
for said in "at Ok" "at the firing"; do
    report_window || wait_until 20 report_window
    check "reminder 3: the report $said is the active window" wait_until 20 is_active "$report" || bail
    check "reminder 3: it names the file and the reason" \
        a11y has label "Impossibile aprire il suono '$missing': il file non esiste."
    xdotool key Return
    check "reminder 3: Return closes it" wait_until 20 not viewable "$report"
done
check "reminder 3: no third report" not wait_until 2 report_window
check "the program is still running" kill -0 "$vpid"

# --- 4: the next reminder after the report still fires and sounds ---
check "the window is active again" activate_window "$wid" 20 || bail
check "reminder 4: Tab leads to the sound field" tab_to Suono || bail
xdotool key ctrl+a
xdotool type --delay 10 "$sound"
start_recording 4
xdotool key alt+o
program_ran 4 "$due2"
check "reminder 4: the window is back" wait_until 20 state_is "$wid" Normal
sound_heard 4

# --- 5: a long sound stopped by a new Ok, which fires again but silently ---
long="$work/lungo.wav"
sox -n -r 44100 -b 16 -c 1 "$long" synth 60 sine 440 vol 0.5 || bail
streams() { pactl list short sink-inputs 2>/dev/null; }
playing() { [[ -n "$(streams)" ]]; }
check "reminder 5: the window is active" activate_window "$wid" 20 || bail
check "reminder 5: Tab leads to the sound field" tab_to Suono || bail
xdotool key ctrl+a
xdotool type --delay 10 "$long"
xdotool key alt+o
check "reminder 5: the long sound plays" wait_until 20 playing || bail
program_ran 5 "$due2"
# Through the accessibility tree: a key or a click in the window would stop the sound by itself.
a11y press "check box" "Suono.:"
check "reminder 5: the sound box is unticked" wait_until 10 not ticked "Suono.:"
check "reminder 5: the sound still plays before the new Ok" playing
a11y press "push button" Ok
check "reminder 5: the new Ok stops it: no stream left on the server" wait_until 10 not playing ||
    echo "# streams: $(streams)" >&2
program_ran 6 "$due2"

check "the window is active for Esci" activate_window "$wid" 20
quit_by_esci vpid 20

finish
