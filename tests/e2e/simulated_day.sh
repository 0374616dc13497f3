#!/usr/bin/env bash
# Usage: simulated_day.sh
# One day of the real program at speed: its clock (only its own) runs VIGLA_DAY_SPEED times faster
# (default 60: a day in 24 minutes), from 00:00 of a fixed day. A reminder every VIGLA_DAY_STEP
# simulated minutes (default 6) starts the recorder and plays the ding; after each firing the next
# one is armed through the window with the keyboard. Every reminder must fire exactly once, at or
# after its minute and before the next one, by the fake clock as the started program saw it; each
# firing must bring a sound stream to the audio server; the program's memory and open files must
# stay flat. VIGLA_DAY_HOURS (default 24) shortens the day; VIGLA_BIN picks the program, e.g.
# build-asan/vigla, whose output is then searched for sanitizer reports.
# Not part of scripts/test.sh: it takes as long as the day at that speed. It starts its own desktop
# (session.sh) when not already inside one. Figures go to artifacts/simulated-day-DIR/, DIR being
# the program's build directory.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
if [[ -z "${VIGLA_SESSION_DIR:-}" ]]; then
    exec "$root/tests/e2e/session.sh" bash "${BASH_SOURCE[0]}" "$@"
fi
source "$root/tests/e2e/lib.sh"
source "$root/tests/e2e/faults/lib.sh"

speed=${VIGLA_DAY_SPEED:-60}
step=${VIGLA_DAY_STEP:-6}
hours=${VIGLA_DAY_HOURS:-24}
vigla=$(realpath -m "${VIGLA_BIN:-$root/build/vigla}")
day=2027-03-15
first_minute=30 # 00:30: the set-up through the window is over by then
out=$VIGLA_ARTIFACTS/simulated-day-$(basename "$(dirname "$vigla")")
rm -rf "$out"
mkdir -p "$out"
log=$out/vigla.log
trap 'kill "$events_pid" 2>/dev/null; faults_cleanup' EXIT
events_pid=

stop() {
    echo "# the program's output is in $log" >&2
    screenshot "$out/screen.png" 2>/dev/null
    finish
    exit 1
}

check "the program is built" test -x "$vigla" || stop
check "libfaketime is installed" test -r "$faketime_lib" || stop
faults_setup || stop

# The program's clock starts at 00:00 and runs at speed. Timers are not kept off it, so the window's
# tick comes once a simulated second. A shell under the same clock starts it and notes the real and
# the fake time together; the recorder it starts shares that clock (FAKETIME_DONT_RESET).
# For a sanitizer build: libfaketime comes before the sanitizer's runtime, which must be told so.
export ASAN_OPTIONS=${ASAN_OPTIONS:-verify_asan_link_order=0:detect_leaks=1:halt_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp:print_suppressions=0}

_fake_write "@$day 00:00:00 x$speed"
(
    cd "$work" || exit 1
    export LD_PRELOAD=$faketime_lib FAKETIME_TIMESTAMP_FILE=$clock_file FAKETIME_NO_CACHE=1 FAKETIME_DONT_RESET=1
    export VIGLA_RECORD_DIR=$work QT_QPA_PLATFORM=xcb
    exec bash -c 'echo "$(LD_PRELOAD= date +%s.%N) $(date +%s.%N)" >anchor; exec "$0"' "$vigla"
) >"$log" 2>&1 &
vpid=$!
wid=$(wait_for_window Vigla 30)
check "the program shows its window" test -n "$wid" || stop
read -r real0 fake0 <"$work/anchor"
fake_now() { awk -v n="$EPOCHREALTIME" -v r="$real0" -v f="$fake0" -v s="$speed" 'BEGIN { printf "%.3f\n", f + (n - r) * s }'; }
hhmm() { date -d "@$1" +%H.%M; }
echo "# fake clock: $(date -d "@$fake0" '+%F %T') at real $(date -d "@$real0" '+%T'), x$speed"

# Every playback stream the server gets, as "new" events, with the real time each came.
pactl subscribe > >(while IFS= read -r line; do echo "$EPOCHREALTIME $line"; done >"$out/audio-events") 2>&1 &
events_pid=$!

# The set-up, with the keyboard from the time field, which has the focus at start: the message,
# Suono.: ticked with our ding, Programma: ticked with the recorder, and back to the time field.
activate_window "$wid" 10 || stop
xdotool key Tab && xdotool type --delay 10 "Giornata simulata"
xdotool key Tab Tab Tab Tab Tab Tab space Tab ctrl+a && xdotool type --delay 10 "$root/data/ding.wav"
xdotool key Tab Tab space Tab && xdotool type --delay 10 "$work/r"
xdotool key Tab Tab

no_sound_playing() { [[ -z "$(pactl list short sink-inputs 2>/dev/null)" ]]; }
more_runs_than() { (($(runs) > $1)); }

sample() { # label: RSS in KiB and open descriptors, once no sound plays
    wait_until 10 no_sound_playing
    local rss fds
    rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$vpid/status")
    fds=$(find "/proc/$vpid/fd" -mindepth 1 -maxdepth 1 | wc -l)
    echo "$1,$(fake_now),$rss,$fds" >>"$out/resources.csv"
    echo "$rss $fds"
}
echo "when,fake_epoch,rss_kib,fds" >"$out/resources.csv"
read -r rss_start fds_start < <(sample start)

# arm_blind HH.MM: the focus is in the time field at the first confirmation, and a firing leaves
# it in the message, the field after it.
arm_blind() {
    activate_window "$wid" 10 || return 1
    ((fired_count == 0)) || xdotool key shift+Tab
    xdotool key ctrl+a
    xdotool type --delay 10 "${1/./}"
    rm -f "$work/VIGLA.INI"
    echo "$EPOCHREALTIME" >>"$out/confirmed"
    xdotool key alt+o
    wait_until 10 _ini_has_time "$1" && wait_until 10 _is_state Iconic
}

end=$(($(epoch "$day 00:00:00") + hours * 3600))
due=$(($(epoch "$day 00:00:00") + first_minute * 60))
fired_count=0
late=0 missed=0 early=0 twice=0 skipped=0
echo "reminder,due,fired" >"$out/firings.csv"
while ((due + step * 60 <= end)); do
    if ! at_least "$due" "$(awk -v n="$(fake_now)" 'BEGIN { printf "%.3f", n + 30 }')"; then
        skipped=$((skipped + 1)) # the script fell behind: not the program's doing
        due=$((due + step * 60))
        continue
    fi
    # A second run of the last reminder would have come by now.
    if (($(runs) != fired_count)); then
        twice=$((twice + 1))
        echo "# the reminder before $(hhmm "$due") started the program $(($(runs) - fired_count + 1)) times" >&2
        fired_count=$(runs)
    fi
    if ! arm_blind "$(hhmm "$due")"; then
        check "armed for $(hhmm "$due")" false
        stop
    fi
    if ((fired_count == 0)); then
        check "the message went in with the first confirmation" grep -q $'^Messaggio=Giornata simulata\r$' "$work/VIGLA.INI"
    fi
    # Its minute and the next one's are step*60/speed real seconds apart; a firing is awaited at most
    # three steps, or half a minute, whichever is longer.
    wait_s=$(((3 * step * 60 + speed - 1) / speed))
    ((wait_s < 30)) && wait_s=30
    if ! wait_until "$wait_s" more_runs_than "$fired_count"; then
        missed=$((missed + 1))
        echo "# $(hhmm "$due") did not fire" >&2
        break
    fi
    fired_count=$((fired_count + 1))
    when=$(run_time "$fired_count")
    echo "$fired_count,$due,$when" >>"$out/firings.csv"
    if ! at_least "$when" "$due"; then
        early=$((early + 1))
        echo "# $(hhmm "$due") fired early, at $(run_when "$fired_count")" >&2
    elif at_least "$when" "$((due + step * 60))"; then
        late=$((late + 1))
        echo "# $(hhmm "$due") fired late, at $(run_when "$fired_count")" >&2
    fi
    wait_until 10 _is_state Normal
    if ((fired_count == 1)); then
        read -r rss_warm fds_warm < <(sample "after 1")
    elif ((fired_count == 10)); then
        read -r rss_ten fds_ten < <(sample "after 10")
    elif ((fired_count % 10 == 0)); then
        sample "after $fired_count" >/dev/null
    fi
    due=$((due + step * 60))
done
check "every run was recorded" test "$(runs)" -eq "$fired_count"
planned=$(((end - $(epoch "$day 00:00:00") - first_minute * 60) / (step * 60)))
echo "# $fired_count reminders fired of $planned planned; $skipped left out because the script fell behind"
check "reminders fired ($fired_count)" test "$fired_count" -gt 0
check "none missed" test "$missed" -eq 0
check "none early" test "$early" -eq 0
check "none after the next one's minute" test "$late" -eq 0
check "none fired twice" test "$twice" -eq 0
check "the script kept up (left out $skipped)" test "$skipped" -le $((planned / 20))

read -r rss_end fds_end < <(sample end)
kill "$events_pid" 2>/dev/null
wait "$events_pid" 2>/dev/null
events_pid=
# The streams that came between one confirmation and the next belong to the firing in between.
read -r silent fewest most < <(awk '
    FNR == NR { at[++n] = $1; next }
    /'"'new' on sink-input"'/ { for (i = n; i >= 1; i--) if ($1 >= at[i]) { count[i]++; break } }
    END { lo = -1; for (i = 1; i <= n; i++) { c = count[i] + 0; if (!c) z++; if (lo < 0 || c < lo) lo = c; if (c > hi) hi = c }
          print z + 0, lo, hi + 0 }' "$out/confirmed" "$out/audio-events")
check "each firing played its sound (none silent: $silent; streams a firing: $fewest to $most)" test "$silent" -eq 0

echo "# RSS KiB: start $rss_start, after the first firing $rss_warm, after the tenth ${rss_ten:-}, end $rss_end"
echo "# open descriptors: start $fds_start, after the first firing $fds_warm, after the tenth ${fds_ten:-}, end $fds_end"
# Flat: once the first firing has brought up the audio, each firing gives back what it took.
check "no descriptor is left open by the firings ($fds_warm -> $fds_end)" test "$fds_end" -le "$fds_warm"
# Under the address sanitizer freed memory waits in its quarantine and the resident size wanders;
# there its leak check at the end is the measure instead.
if grep -q -a -m 1 __asan_init "$vigla"; then
    echo "# a sanitizer build: memory is judged by LeakSanitizer at the program's end"
elif [[ -n "${rss_ten:-}" ]]; then
    check "memory does not grow with the firings ($rss_ten -> $rss_end KiB from the tenth on)" \
        test $((rss_end - rss_ten)) -le 2048
fi

activate_window "$wid" 10
ended=$vpid
quit_by_esci vpid 30
[[ -z "$vpid" ]] && forget_fake_clock "$ended"
check "no sanitizer report" not grep -E -m 3 "ERROR: (Address|Leak)Sanitizer|runtime error:" "$log"
echo "# figures in $out"
finish
