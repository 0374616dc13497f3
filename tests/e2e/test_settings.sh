#!/usr/bin/env bash
# The settings file as people and other programs write it, read by the real program at its start
# and written by its Ok. Run it inside session.sh. Each part runs the program anew in a folder of
# its own.
#   1. Values with blanks around them and a quoted message: the fields show them without, the time
#      field with the blank of its empty first digit; Ok writes key=value and keeps the date.
#   2. A file in UTF-16: said at the start, said again at Ok, and left as it was, byte for byte.
# VIGLA_BIN overrides the program (default: build/vigla).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$root/tests/e2e/lib.sh"
vigla=${VIGLA_BIN:-$root/build/vigla}

work=$(mktemp -d "${TMPDIR:-/tmp}/vigla-e2e.XXXXXX")
vpid= # the program, while it runs
wid=  # its window
stop_program() {
    if [[ -n "$vpid" ]]; then
        kill "$vpid" 2>/dev/null
        wait_exit "$vpid" 10 >/dev/null 2>&1 || kill -KILL "$vpid" 2>/dev/null
    fi
    vpid=
}
cleanup() {
    stop_program
    rm -rf "$work"
}
trap cleanup EXIT

# lost PART: a part stopped at a failure that leaves nothing further in it worth checking.
lost() {
    echo "# part \"$1\" stopped; the program's output is in $VIGLA_ARTIFACTS/vigla-settings-$1.log" >&2
    screenshot "$VIGLA_ARTIFACTS/settings-$1-failed.png" 2>/dev/null
    if [[ -n "$vpid" ]] && kill -0 "$vpid" 2>/dev/null; then
        a11y dump >"$VIGLA_ARTIFACTS/settings-$1-failed-a11y.txt" 2>&1
    fi
    return 1
}

text_is() { [[ "$(a11y text text "$1")" == "$2" ]]; }
has_label() { a11y has label "$1" 2>/dev/null; }

# start_program PART: the program in the part's folder, which holds its VIGLA.INI already. A report
# at the start takes the activation, so the part makes the window active where it needs it.
start_program() {
    cd "$work/$1" || return 1
    QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$vigla" >"$VIGLA_ARTIFACTS/vigla-settings-$1.log" 2>&1 &
    vpid=$!
    wid=$(wait_for_window Vigla 20)
    check "$1: the window maps" test -n "$wid" || return 1
    check "$1: the accessibility tree shows the program" a11y wait 20 || return 1
}

# answer LABEL: the box that says LABEL is shown, and Return closes it.
answer() {
    check "$2: it says \"$1\"" wait_until 20 has_label "$1" || return 1
    xdotool key Return
    check "$2: Return closes the box" wait_until 20 not has_label "$1"
}

blanks() {
    mkdir "$work/blanks" || return 1
    printf '[VIGLA]\r\nData = 15/03/27\t\r\nOra =  9.30 \r\nMessaggio = "Chiamare Mario"\r\n' >"$work/blanks/VIGLA.INI"
    start_program blanks || return 1
    check "blanks: it can be made the active window" activate_window "$wid" 20 || return 1
    check "blanks: the date field shows 15/03/27" wait_until 20 text_is Data "15/03/27" || return 1
    # The time field has the focus: its empty position shows as the mask's blank character.
    check "blanks: the time field shows half past nine" text_is "Ora di Avvio" "_9.30"
    check "blanks: the message comes without its quotes" text_is Messaggio "Chiamare Mario"
    xdotool key alt+o
    ini_is() { cmp -s <(printf '[VIGLA]\r\nData=15/03/27\r\nOra= 9.30\r\nMessaggio=Chiamare Mario\r\n') VIGLA.INI; }
    check "blanks: Ok keeps the date and writes key=value" wait_until 20 ini_is || od -c VIGLA.INI | sed 's/^/# /'
    stop_program
}

utf16() {
    mkdir "$work/utf16" || return 1
    printf '\xff\xfe[\0V\0I\0G\0L\0A\0]\0\r\0\n\0D\0a\0t\0a\0=\0001\0005\0/\0000\0003\0/\0002\0007\0\r\0\n\0' \
        >"$work/utf16/VIGLA.INI"
    cp "$work/utf16/VIGLA.INI" "$work/before.ini"
    start_program utf16 || return 1
    local ini
    ini="$(pwd -P)/VIGLA.INI"
    answer "Impossibile leggere le impostazioni dal file '$ini': è in UTF-16; non sarà letto né scritto." \
        "utf16 at the start" || return 1
    check "utf16: the date field is filled with today instead" wait_until 20 not text_is Data "  /  /  "
    # Ok with the time untouched: its own box, then the file's.
    xdotool key alt+o
    answer "ATTENZIONE: L'ORA é errata. Correggerla!" "utf16 at Ok" || return 1
    answer "Impossibile salvare le impostazioni nel file '$ini': è in UTF-16, e resta com'è." "utf16 at Ok" ||
        return 1
    check "utf16: the file is as it was, byte for byte" cmp -s "$work/before.ini" VIGLA.INI
    stop_program
}

check "the program is built" test -x "$vigla" || exit 1
blanks || lost blanks
utf16 || lost utf16
finish
