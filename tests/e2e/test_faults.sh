#!/usr/bin/env bash
# The real program when things go wrong around it, on a real desktop, driven with the keyboard:
# - its clock jumps forward over the due minute, jumps back an hour after arming, or the program is
#   stopped for several minutes: each reminder fires exactly once, never early;
# - the sound file is missing: reported at Ok; at the firing the window comes back, the error
#   report names the file, and the next reminder fires;
# - the program to start is missing, not executable, a directory, or a script whose interpreter is
#   missing: nothing is started and the program goes on; shell characters in the command line stay
#   literal arguments; 79 characters are started, 80 are refused with an error report;
# - the settings file is a link of another user in a shared folder, or a 20 GiB file of nothing:
#   reported at start-up and at Ok, naming the file, the reminder set, the file left alone.
# The program runs on a fake clock of its own (libfaketime, re-read at every reading) that the test
# moves; what it starts is tests/e2e/faults/record.sh, which logs the fake time of each run.
# Controls are found and read through the accessibility tree (tests/e2e/a11y.py, python3-pyatspi).
# Run it inside session.sh. VIGLA_BIN overrides the program (default: build/vigla).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$root/tests/e2e/lib.sh"
source "$root/tests/e2e/faults/lib.sh"

log=$VIGLA_ARTIFACTS/vigla-faults.log
trap faults_cleanup EXIT

stop() {
    echo "# the program's output is in $log" >&2
    screenshot "$VIGLA_ARTIFACTS/vigla-faults.png" 2>/dev/null
    a11y dump >&2 2>/dev/null
    finish
    exit 1
}

check "the program is built" test -x "${VIGLA_BIN:-$root/build/vigla}" || stop
check "libfaketime is installed" test -r "$faketime_lib" || stop
faults_setup || stop

day=2027-03-15 # a Monday, far from a change of summer time
fake_set "$day 09:00:00"
check "the program starts on the fake clock" start_program "$log" || stop
check "its date field shows the fake day" _text_is Data 15/03/27 || stop

check "the message is typed" type_into Messaggio "Prova guasti" || stop
check "the program is the recorder" type_into Programma "$work/r" || stop
check "Programma: is ticked" set_box Programma: on || stop
check "Suono.: is cleared" set_box Suono.: off || stop

# still_folded N: the window is still folded and the recorder has run N times in all.
still_folded() { _is_state Iconic && _runs_are "$1"; }
is_stopped() { [[ "$(awk '{ print $3 }' "/proc/$vpid/stat")" == T ]]; }

# no_report_within SECONDS: no window with the report's caption shows up meanwhile.
no_report_within() { ! wait_for_window "$caption" "$1" >/dev/null 2>&1; }

# fired N: the window is back and the recorder has run N times in all.
fired() { _is_state Normal && _runs_are "$1"; }

# --- The clock ---

# Forward over the due minute: one firing, at the first tick after the jump.
fake_set "$day 10:00:00"
check "armed for 10.05" arm 10.05 || stop
fake_set "$day 10:09:30"
check "a jump forward over 10.05 fires the reminder" wait_until 20 fired 1 || stop
check "it fired at or after the jump ($(run_when 1))" at_least "$(run_time 1)" "$(epoch "$day 10:09:30")"
check "it fires only once" holds_for_ticks 2 _runs_are 1

# Back an hour after arming: nothing at 10.00, whose minutes are those of 11.00; once at 11.00.
fake_set "$day 10:59:45"
check "armed for 11.00" arm 11.00 || stop
# Folded, the window shows no tick: the fake clock's own reading says when 10.00 is well past.
fake_set "$day 09:59:58"
past_ten() { at_least "$(fake_now)" "$(epoch "$day 10:00:03")"; }
check "after a jump back an hour it does not fire, past 10.00 either" \
    holds_until 20 past_ten still_folded 1
fake_set "$day 10:59:57"
check "it fires when 11.00 comes" wait_until 20 fired 2 || stop
check "not before 11.00 ($(run_when 2))" at_least "$(run_time 2)" "$(epoch "$day 11:00:00")"
check "it fires only once" holds_for_ticks 2 _runs_are 2

# Stopped across the due minute, as by a suspend of five minutes: one firing after it goes on.
fake_set "$day 11:59:30"
check "armed for 12.00" arm 12.00 || stop
kill -STOP "$vpid"
check "the program is stopped" wait_until 10 is_stopped
fake_set "$day 12:04:30"
sleep 2
check "nothing fires while it is stopped" _runs_are 2
kill -CONT "$vpid"
check "it fires once going on" wait_until 20 fired 3 || stop
check "after the stop ($(run_when 3))" at_least "$(run_time 3)" "$(epoch "$day 12:04:30")"
check "it fires only once" holds_for_ticks 2 _runs_are 3

# --- The sound ---

caption="Vigla - Prova guas" # the application's title while a reminder was set: its first 10 characters
check "the sound is a missing file" type_into Suono "$work/manca.wav" || stop
check "Suono.: is ticked" set_box Suono.: on || stop
fake_set "$day 13:00:00"
check "armed for 13.01" arm 13.01 || stop
check "Ok reports the missing file at once" \
    wait_until 20 report_shows "Impossibile aprire il suono '$work/manca.wav': il file non esiste."
check "that report is closed with Enter" close_report "$caption" || stop
fake_set "$day 13:00:59"
check "with the sound missing the reminder fires" wait_until 20 fired 4 || stop
check "an error report names the missing file" \
    wait_until 20 report_shows "Impossibile aprire il suono '$work/manca.wav': il file non esiste."
check "the report is closed with Enter" close_report "$caption" || stop
check "the window is still there" _is_state Normal

check "the sound is the ding again" type_into Suono "$root/data/ding.wav" || stop
check "armed for 13.02" arm 13.02 || stop
fake_set "$day 13:01:59"
check "the next reminder fires" wait_until 20 fired 5 || stop
check "with no error report" no_report_within 3
check "Suono.: is cleared" set_box Suono.: off || stop

# --- The program to start ---

# fire_program LINE HH.MM: with LINE as the command line, arms for HH.MM (one fake minute ahead)
# and lets the minute come; succeeds when the window is back.
fire_program() {
    type_into Programma "$1" || return 1
    fake_set "$day 14:$(printf '%02d' $((10#${2#*.} - 1))):00"
    arm "$2" || return 1
    fake_set "$day 14:$(printf '%02d' $((10#${2#*.} - 1))):59"
    wait_until 20 _is_state Normal
}

n=5
minute=0
for bad in missing not-executable directory no-interpreter; do
    case $bad in
    missing) line=$work/manca ;;
    not-executable) line=$work/nonx && cp "$work/r" "$line" && chmod 644 "$line" ;;
    directory) line=$work/cartella && mkdir "$line" ;;
    no-interpreter) line=$work/senza && printf '#!/nonexistent/bash\nexec "%s" "$@"\n' "$work/r" >"$line" && chmod 755 "$line" ;;
    esac
    minute=$((minute + 2))
    check "a program that is $bad: the reminder fires" fire_program "$line" "14.$(printf '%02d' $minute)" || stop
    check "  and nothing is started" holds_for_ticks 2 _runs_are $n
    check "  and no error report" no_report_within 1
done

# shellcheck disable=SC2016 # what a shell would expand, kept from one
literal='a;b && $(touch p) `touch q` * ~ $HOME "x y" '"'"'z'"'"' >o'
minute=$((minute + 2))
check "shell characters: the reminder fires" fire_program "$work/r $literal" "14.$(printf '%02d' $minute)" || stop
n=$((n + 1))
check "  and the program is started once" wait_until 10 _runs_are $n
# shellcheck disable=SC2016
expected=$(printf '%s\n' 'a;b' '&&' '$(touch' 'p)' '`touch' 'q`' '*' '~' '$HOME' 'x y' "'z'" '>o')
check "  with each word a literal argument" test "$(run_args $n)" == "$expected" ||
    diff <(run_args $n) <(echo "$expected") >&2
check "  and no shell ran them (no p, q or o made)" not ls "$work/p" "$work/q" "$work/o" /p /q 2>/dev/null

# The command line's room: 79 characters are started, 80 refused.
prefix="$work/r "
pad=$(printf '%*s' $((79 - ${#prefix})) '' | tr ' ' L)
minute=$((minute + 2))
check "79 characters: the reminder fires" fire_program "$prefix$pad" "14.$(printf '%02d' $minute)" || stop
n=$((n + 1))
check "  and the program is started with its argument whole" wait_until 10 _runs_are $n
check "  (${#pad} characters)" test "$(run_args $n)" == "$pad"
minute=$((minute + 2))
check "80 characters: the reminder fires" fire_program "${prefix}L$pad" "14.$(printf '%02d' $minute)" || stop
check "  and an error report says the line is too long" wait_until 20 report_shows \
    "Il programma non è stato avviato: la riga di comando supera i 79 caratteri."
check "  and nothing is started" _runs_are $n
check "the report is closed with Enter" close_report "$caption" || stop

# --- Still working after it all ---

check "the program is the recorder again" type_into Programma "$work/r" || stop
fake_set "$day 15:00:00"
check "armed for 15.01" arm 15.01 || stop
fake_set "$day 15:00:59"
check "a last reminder fires" wait_until 20 fired $((n + 1)) || stop
check "  exactly once" holds_for_ticks 2 _runs_are $((n + 1))

activate_window "$wid" 10
ended=$vpid
quit_by_esci vpid 10
[[ -z "$vpid" ]] && forget_fake_clock "$ended"

# --- The settings file ---

# ok_at HH.MM: types the time into "Ora di Avvio" and confirms with Alt+O.
ok_at() {
    focus text "Ora di Avvio" || return 1
    xdotool key ctrl+a
    xdotool type --delay 20 "${1/./}"
    xdotool key alt+o
}

# close_startup_report TEXT: Enter on the report of that text; it has the main window's title, and
# holds the input while it is open.
_report_active() {
    local active
    active=$(active_window)
    [[ "$active" != 0 && "$(xdotool getwindowname "$active" 2>/dev/null)" == Vigla ]]
}
close_startup_report() {
    wait_until 10 _report_active || return 1
    xdotool key Return
    wait_until 10 not report_shows "$1"
}

# refused_in DIR NAME READ WRITE: the program started in DIR reports READ at start-up and WRITE at
# Ok, and the reminder is set all the same; it is then ended. Its output goes to the log of DIR's name.
refused_in() {
    local shown=$3 saved=$4 ended
    fake_set "$day 16:00:00"
    program_dir=$1 check "$2: the program starts" start_program "$log.$(basename "$1")" || return 1
    check "  a report at start-up: $shown" wait_until 20 report_shows "$shown" || return 1
    check "  which is closed with Enter" close_startup_report "$shown" || return 1
    wid=$(wait_for_window Vigla 30) || return 1
    check "  the message is typed" type_into Messaggio "Prova file" || return 1
    check "  Ok is pressed" ok_at 16.05 || return 1
    check "  Ok reports: $saved" wait_until 20 report_shows "$saved" || return 1
    check "  which is closed with Enter" close_report "Vigla - Prova file" || return 1
    check "  the reminder is set: the window is folded" wait_until 10 _is_state Iconic
    activate_window "$wid" 10
    ended=$vpid
    quit_by_esci vpid 10
    [[ -z "$vpid" ]] && forget_fake_clock "$ended"
    return 0
}

_fingerprint() { stat -c '%i %s %b %Y' "$1"; }

if [[ $(id -u) -eq 0 ]]; then
    chmod 711 "$work" # uid 65534 reaches the shared folder
    shared=$work/condivisa
    mkdir -m 1777 "$shared"
    printf '[VIGLA]\r\nMessaggio=segreto\r\n' >"$work/segreto" && chmod 600 "$work/segreto"
    before=$(_fingerprint "$work/segreto" && md5sum <"$work/segreto")
    check "uid 65534 links VIGLA.INI in a sticky folder to a file only root may read" \
        setpriv --reuid=65534 --regid=65534 --clear-groups ln -s "$work/segreto" "$shared/VIGLA.INI" || stop
    link="è un collegamento di un altro utente in una cartella condivisa, e non viene seguito."
    refused_in "$shared" "another user's link" \
        "Impossibile leggere le impostazioni dal file '$shared/VIGLA.INI': $link" \
        "Impossibile salvare le impostazioni nel file '$shared/VIGLA.INI': $link" || stop
    check "  the file it points to is untouched" test "$(_fingerprint "$work/segreto" && md5sum <"$work/segreto")" == "$before"
    check "  the link is all the folder holds" test "$(ls -A "$shared")" == VIGLA.INI
    check "  and it is still a link" test -L "$shared/VIGLA.INI"
else
    echo "# skipped: another user's link needs root to make"
fi

big=$work/grande
mkdir "$big" && truncate -s 20G "$big/VIGLA.INI"
before=$(_fingerprint "$big/VIGLA.INI")
refused_in "$big" "a 20 GiB VIGLA.INI" \
    "Impossibile leggere le impostazioni dal file '$big/VIGLA.INI': supera 1024 KiB o ha delle parti vuote; non sarà letto né scritto." \
    "Impossibile salvare le impostazioni nel file '$big/VIGLA.INI': supera 1024 KiB o ha delle parti vuote, e resta com'è." || stop
check "  the file is untouched (inode, size, blocks, time)" test "$(_fingerprint "$big/VIGLA.INI")" == "$before"
check "  nothing else is in its folder" test "$(ls -A "$big")" == VIGLA.INI
finish
