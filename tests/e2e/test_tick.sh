#!/usr/bin/env bash
# The real program's idle behaviour and what it starts, on a real desktop, driven with the keyboard:
# - the focused field's cursor blinks after input, stops blinking after a while without any, and
#   blinks again at the next key press or click;
# - a started program that ends at once leaves no zombie behind;
# - a started program holds none of the program's descriptors: only the standard streams.
# (A clock moved across the due minute while the program runs is test_faults.sh's first case.)
# The program runs on a fake clock (tests/e2e/faults/lib.sh) so that a due minute comes soon.
# Run it inside session.sh. VIGLA_BIN overrides the program (default: build/vigla).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$root/tests/e2e/lib.sh"
source "$root/tests/e2e/faults/lib.sh"

log=$VIGLA_ARTIFACTS/vigla-tick.log
trap faults_cleanup EXIT

stop() {
    echo "# the program's output is in $log" >&2
    screenshot "$VIGLA_ARTIFACTS/vigla-tick.png" 2>/dev/null
    finish
    exit 1
}

check "the program is built" test -x "${VIGLA_BIN:-$root/build/vigla}" || stop
check "libfaketime is installed" test -r "$faketime_lib" || stop
faults_setup || stop
shots=$work/shots
mkdir -p "$shots"

day=2027-03-15
fake_set "$day 09:00:00"
check "the program starts" start_program "$log" || stop
check "the time field has the focus" focus text "Ora di Avvio" || stop

# --- The cursor ---

# fields_shot FILE: the window's fields without the clock panel at the bottom, which changes every
# second.
fields_shot() {
    local geometry w h x y
    geometry=$(window_geometry "$wid") || return 1
    IFS='x+' read -r w h x y <<<"$geometry"
    import -window root -crop "${w}x$((h - 60))+$x+$y" +repage "$1"
}
differ() { [[ "$(compare -metric AE "$1" "$2" null: 2>&1)" != 0 ]]; }

# blinking: among shots a quarter of a blink period apart, two differ (a blink period is 1 s).
blinking() {
    local i
    fields_shot "$shots/first.png" || return 1
    for ((i = 0; i < 8; i++)); do
        sleep 0.25
        fields_shot "$shots/next.png" || return 1
        differ "$shots/first.png" "$shots/next.png" && return 0
    done
    return 1
}
# steady: six shots over 1.5 s, one and a half blink periods, all alike.
steady() {
    local i
    fields_shot "$shots/first.png" || return 1
    for ((i = 0; i < 6; i++)); do
        sleep 0.25
        fields_shot "$shots/next.png" || return 1
        differ "$shots/first.png" "$shots/next.png" && return 1
    done
    return 0
}

xdotool key Right
check "after a key the cursor blinks" blinking
check "left alone, it stops blinking" wait_until 40 steady
check "  and stays still" steady
xdotool key Right
check "a key press starts it blinking again" blinking
check "left alone, it stops again" wait_until 40 steady
xdotool mousemove --window "$wid" 130 50 click 1 # into the time field, which keeps the focus
check "the time field still has the focus" _focused_is text "Ora di Avvio"
check "a click starts it blinking again" blinking

# --- What it starts ---

# A program that writes its descriptors and what each is into a file, and ends at once.
cat >"$work/f" <<'SH'
#!/bin/sh
exec >"$VIGLA_RECORD_DIR/fds.tmp"
LC_ALL=C ls -l /proc/$$/fd
mv "$VIGLA_RECORD_DIR/fds.tmp" "$VIGLA_RECORD_DIR/fds"
SH
chmod 755 "$work/f"
# Beyond the standard streams, what the lister opened itself: the shell its script, the fake clock
# its shared memory.
held() { awk '$(NF - 1) == "->" { print $(NF - 2), $NF }' "$work/fds"; }
inherited() {
    held | awk -v script="$work/f" '$1 > 2 && $2 != script && $2 !~ "^/dev/shm/faketime_shm_"'
}
check "the program is the descriptor lister" type_into Programma "$work/f" || stop
check "Programma: is ticked" set_box Programma: on || stop
check "Suono.: is cleared" set_box Suono.: off || stop
fake_set "$day 09:00:40"
check "armed for 09.01" arm 09.01 || stop
fake_set "$day 09:00:57"
check "the reminder fires and the lister runs" wait_until 20 test -f "$work/fds" || stop
check "the lister has the standard streams" test "$(held | awk '$1 <= 2' | wc -l)" -eq 3
check "and nothing of the program's" test -z "$(inherited)" || inherited >&2

zombies() { ps --ppid "$vpid" -o stat= | awk '/^Z/ { n++ } END { print n + 0 }'; }
no_children() { [[ -z "$(ps --ppid "$vpid" -o pid=)" ]]; }
check "the lister, ended, is no zombie of the program" wait_until 10 no_children ||
    ps --ppid "$vpid" -o pid,stat,args >&2

# Two more at once, then: each reaped.
check "the program is the recorder" type_into Programma "$work/r" || stop
for minute in 03 05; do
    fake_set "$day 09:$(printf '%02d' $((10#$minute - 1))):40"
    check "armed for 09.$minute" arm "09.$minute" || stop
    fake_set "$day 09:$(printf '%02d' $((10#$minute - 1))):57"
    check "the recorder runs at 09.$minute" wait_until 20 _runs_are "$((10#$minute / 2))" || stop
done
check "no zombie is left of either" wait_until 10 no_children || ps --ppid "$vpid" -o pid,stat,args >&2
check "nor was one ever left behind ($(zombies) now)" test "$(zombies)" -eq 0

activate_window "$wid" 10
ended=$vpid
quit_by_esci vpid 10
[[ -z "$vpid" ]] && forget_fake_clock "$ended"
finish
