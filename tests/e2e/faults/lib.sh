# shellcheck shell=bash
# Helpers for the fault tests and the simulated day: the real program on a clock of its own, driven
# through its window with the keyboard and read through the accessibility tree. Source it after
# tests/e2e/lib.sh, inside session.sh.
#
# The program runs under libfaketime with its fake time in a file that is re-read at every clock
# reading, so a test moves the program's clock (and that of what it starts) while it runs; the
# machine's clock is never touched. What the program starts at a firing is record.sh, which logs
# each run with the fake time it saw.

faults_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
faults_root=$(cd "$faults_dir/../../.." && pwd)
faketime_lib=${VIGLA_FAKETIME_LIB:-/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1}

vpid= # the program
wid=  # its main window
work= # its directory: VIGLA.INI, the clock file, the records
clock_file=

# faults_setup: a short work directory (the program's command line has 79 characters of room) with
# the recorder in it as "r".
faults_setup() {
    work=$(mktemp -d /tmp/vf.XXXXXX) || return 1
    clock_file=$work/clock
    cp "$faults_dir/record.sh" "$work/r" && chmod 755 "$work/r"
}

# faults_cleanup: the program (if still running) and the work directory.
faults_cleanup() {
    if [[ -n "$vpid" ]]; then
        kill -CONT "$vpid" 2>/dev/null
        kill "$vpid" 2>/dev/null
        wait_until 10 _e2e_gone "$vpid"
        forget_fake_clock "$vpid"
    fi
    [[ -n "$work" ]] && rm -rf "$work"
}

# forget_fake_clock PID: libfaketime's shared memory for a process of ours that has ended; it stays
# behind after a kill and would trouble a later process with the same id.
forget_fake_clock() {
    rm -f "/dev/shm/faketime_shm_$1" "/dev/shm/sem.faketime_sem_$1"
}

_fake_write() { # the clock file's new line, put in whole
    printf '%s\n' "$1" >"$clock_file.new" && mv -f "$clock_file.new" "$clock_file"
}

# fake_set "YYYY-MM-DD HH:MM:SS": from now on the program's clock reads that time, and runs on.
fake_set() {
    local target now offset
    target=$(date -d "$1" +%s.%N) || return 1
    now=$EPOCHREALTIME
    offset=$(awk -v t="$target" -v n="$now" 'BEGIN { printf "%+.3f", t - n }')
    _fake_write "$offset"
}

# fake_now: the program's present time in seconds since the epoch, from the clock file's offset.
fake_now() {
    awk -v n="$EPOCHREALTIME" '{ printf "%.3f\n", n + $1; exit }' "$clock_file"
}

# start_program LOG [VAR=VALUE...]: starts the program in the work directory (or program_dir, when
# set) under the fake clock
# (set with fake_set or _fake_write first) and waits for its window; sets vpid and wid. Only the
# wall clock is faked, unless FAKETIME_DONT_FAKE_MONOTONIC=0 is passed: then timers run at the
# fake clock's speed too.
start_program() {
    local log=$1 program
    shift
    program=$(realpath -m "${VIGLA_BIN:-$faults_root/build/vigla}")
    (
        cd "${program_dir:-$work}" || exit 1
        exec env LD_PRELOAD="$faketime_lib" FAKETIME_TIMESTAMP_FILE="$clock_file" FAKETIME_NO_CACHE=1 \
            FAKETIME_DONT_FAKE_MONOTONIC=1 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 VIGLA_RECORD_DIR="$work" \
            QT_QPA_PLATFORM=xcb "$@" "$program"
    ) >"$log" 2>&1 &
    vpid=$!
    wid=$(wait_for_window Vigla 20) || return 1
    a11y wait 20
}

# a11y (tests/e2e/lib.sh, sourced first) reads the program's accessibility tree.

_focus_line_is() { [[ "$(a11y focused 2>/dev/null)" == "$1" ]]; }
_focused_is() { [[ "$(a11y focused 2>/dev/null)" == "$1"$'\t'"$2" ]]; }

# focus ROLE NAME: Tab through the window until that control has the focus.
focus() {
    local i
    activate_window "$wid" 10 || return 1
    local before
    for ((i = 0; i < 16; i++)); do
        _focused_is "$1" "$2" && return 0
        before=$(a11y focused 2>/dev/null)
        xdotool key Tab
        # Just back from its icon the window drops keys for a second: wait until a Tab acts.
        wait_until 2 not _focus_line_is "$before"
    done
    echo "focus: \"$2\" never got the focus; it is at: $(a11y focused)" >&2
    return 1
}

_text_is() { [[ "$(a11y text text "$1" 2>/dev/null)" == "$2" ]]; }

# type_into NAME TEXT: replaces the text of a field, typing it, and waits until the field shows it.
type_into() {
    focus text "$1" || return 1
    xdotool key ctrl+a
    if [[ -n "$2" ]]; then
        xdotool type --delay 20 -- "$2"
    else
        xdotool key BackSpace
    fi
    wait_until 10 _text_is "$1" "$2" || {
        echo "type_into: \"$1\" shows \"$(a11y text text "$1")\", not \"$2\"" >&2
        return 1
    }
}

_is_checked() { a11y states "check box" "$1" 2>/dev/null | grep -qx checked; }

# set_box NAME on|off: ticks or clears a check box with the space bar.
set_box() {
    local want=$2
    if { [[ $want == on ]] && _is_checked "$1"; } || { [[ $want == off ]] && ! _is_checked "$1"; }; then
        return 0
    fi
    focus "check box" "$1" || return 1
    xdotool key space
    if [[ $want == on ]]; then wait_until 10 _is_checked "$1"; else wait_until 10 not _is_checked "$1"; fi
}

_ini_has_time() { grep -q "^Ora=$1"$'\r'"\$" "$work/VIGLA.INI" 2>/dev/null; }
_is_state() { [[ "$(wm_state "$wid")" == "$1" ]]; }

# arm HH.MM: types the time into "Ora di Avvio" and confirms with Alt+O; waits until the settings
# file has it and the window is folded to its icon.
arm() {
    focus text "Ora di Avvio" || return 1
    xdotool key ctrl+a
    xdotool type --delay 20 "${1/./}"
    rm -f "$work/VIGLA.INI"
    xdotool key alt+o
    wait_until 10 _ini_has_time "$1" || {
        echo "arm $1: VIGLA.INI has: $(tr -d '\r' <"$work/VIGLA.INI" 2>/dev/null | tr '\n' ' ')" >&2
        return 1
    }
    wait_until 10 _is_state Iconic || {
        echo "arm $1: the window is $(wm_state "$wid"), not folded" >&2
        return 1
    }
}

# runs: how many times the recorder ran.
runs() {
    if [[ -f "$work/runs" ]]; then wc -l <"$work/runs"; else echo 0; fi
}

# run_time N: the fake time (seconds since the epoch, with fraction) at which run N happened.
run_time() { awk -v n="$1" '$1 == n { print $2 }' "$work/runs" 2>/dev/null; }

# run_when N: the fake date and time of run N, as the recorder saw them.
run_when() { awk -v n="$1" '$1 == n { print $3, $4 }' "$work/runs" 2>/dev/null; }

# run_args N: run N's arguments, one a line.
run_args() { tr '\0' '\n' <"$work/args.$1"; }

_runs_are() { [[ "$(runs)" -eq "$1" ]]; }

# stays SECONDS CMD...: CMD holds at every look for that long (it fails at once when it does not).
stays() {
    local deadline=$(($(_e2e_now_us) + $1 * 1000000))
    shift
    while (($(_e2e_now_us) < deadline)); do
        "$@" || return 1
        sleep 0.1
    done
    "$@"
}

# holds_for_ticks N CMD...: CMD holds at every look until the window has ticked N times more, as
# its clock panel shows (it is written at every tick while nothing is set); within 30 s.
holds_for_ticks() {
    local want=$1 seen=0 last now deadline=$(($(_e2e_now_us) + 30000000))
    shift
    last=$(a11y text label Orologio 2>/dev/null)
    while ((seen < want)); do
        "$@" || return 1
        if (($(_e2e_now_us) >= deadline)); then
            echo "holds_for_ticks: the clock panel stayed at \"$last\"" >&2
            return 1
        fi
        sleep 0.1
        now=$(a11y text label Orologio 2>/dev/null)
        if [[ -n "$now" && "$now" != "$last" ]]; then
            seen=$((seen + 1))
            last=$now
        fi
    done
    "$@"
}

# holds_until TIMEOUT UNTIL CMD...: CMD holds at every look until the command UNTIL (one word)
# succeeds; fails when UNTIL does not within TIMEOUT seconds.
holds_until() {
    local deadline=$(($(_e2e_now_us) + $1 * 1000000)) until=$2
    shift 2
    until "$until"; do
        "$@" || return 1
        if (($(_e2e_now_us) >= deadline)); then
            echo "holds_until: $until did not come within the time" >&2
            return 1
        fi
        sleep 0.1
    done
    "$@"
}

# report_shows TEXT: an error report with that text is open.
report_shows() { a11y has label "$1" 2>/dev/null; }

# close_report CAPTION: presses Enter on the report of that caption and waits until it is gone.
close_report() {
    local box
    box=$(wait_for_window "$1" 10) || return 1
    activate_window "$box" 10 || return 1
    xdotool key Return
    wait_until 10 not a11y has alert "$1" 2>/dev/null
}

# at_least A B: A >= B, for fake times with fractions.
at_least() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a >= b) }'; }

# epoch "YYYY-MM-DD HH:MM:SS"
epoch() { date -d "$1" +%s; }
