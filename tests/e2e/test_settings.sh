#!/usr/bin/env bash
# The settings file as people and other programs write it, read by the real program at its start
# and written by its Ok. Run it inside session.sh. Each part runs the program anew in a folder of
# its own.
#   1. Values with blanks around them and a quoted message: the fields show them without, the time
#      field with the blank of its empty first digit; Ok writes key=value and keeps the date.
#   2. A file in UTF-16: said at the start, said again at Ok, and left as it was, byte for byte.
#   3. Two copies started in two folders whose VIGLA.INI links to one file in a dotfiles folder (as
#      stow makes it), Ok pressed in both at once, round after round: after each round the file is
#      one whole version of one of them, the other section byte for byte, nothing else beside it.
# VIGLA_BIN overrides the program (default: build/vigla).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$root/tests/e2e/lib.sh"
vigla=${VIGLA_BIN:-$root/build/vigla}

work=$(mktemp -d "${TMPDIR:-/tmp}/vigla-e2e.XXXXXX")
vpid=  # the program, while it runs
wid=   # its window
other= # a second copy, while it runs
stop_program() {
    local p
    for p in "$vpid" "$other"; do
        if [[ -n "$p" ]]; then
            kill "$p" 2>/dev/null
            wait_exit "$p" 10 >/dev/null 2>&1 || kill -KILL "$p" 2>/dev/null
        fi
    done
    vpid=
    other=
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

# whole_version MESSAGE...: the linked file is the version of one of the messages, the other
# section as it was.
whole_version() {
    local m
    for m in "$@"; do
        cmp -s <(printf '[VIGLA]\r\nData=15/03/27\r\nOra=10.00\r\nMessaggio=%s\r\n' "$m"; cat "$work/altro.ini") \
            "$work/dotfiles/vigla.ini" && return 0
    done
    return 1
}

# press_ok PID: Ok in that copy's window, through its own connection to the accessibility bus.
press_ok() { /usr/bin/python3 "$root/tests/e2e/a11y.py" "$1" press "push button" Ok; }
set_message() { /usr/bin/python3 "$root/tests/e2e/a11y.py" "$1" settext text Messaggio "$2"; }

two_copies() {
    local rounds=30 r i pa pb
    mkdir "$work/dotfiles" "$work/a" "$work/b" || return 1
    {
        printf '[Altro]\r\n'
        for ((i = 0; i < 1000; i++)); do printf 'riga%d=%064d\r\n' "$i" "$i"; done
    } >"$work/altro.ini"
    { printf '[VIGLA]\r\nData=15/03/27\r\nOra=10.00\r\nMessaggio=inizio\r\n' && cat "$work/altro.ini"; } \
        >"$work/dotfiles/vigla.ini"
    ln -s "$work/dotfiles/vigla.ini" "$work/a/VIGLA.INI"
    ln -s "$work/dotfiles/vigla.ini" "$work/b/VIGLA.INI"
    start_program a || return 1
    other=$vpid
    vpid=
    start_program b || return 1
    for ((r = 1; r <= rounds; r++)); do
        if ! set_message "$other" "A $r" || ! set_message "$vpid" "B $r"; then
            check "two copies: round $r, the messages are set" false
            return 1
        fi
        # Both presses at once; each copy saves when its window's loop takes the press.
        press_ok "$other" &
        pa=$!
        press_ok "$vpid" &
        pb=$!
        if ! wait "$pa" || ! wait "$pb"; then
            check "two copies: round $r, both Oks pressed" false
            return 1
        fi
        # A copy's save that splices the other's stays in the file and fails a later round.
        wait_until 20 whole_version "A $r" "B $r" || break
    done
    check "two copies: in each of $((r - 1)) rounds the file became one whole version" test "$r" -gt "$rounds" ||
        od -c "$work/dotfiles/vigla.ini" | head -8 | sed 's/^/# /'
    check "two copies: both links are still links" test -L "$work/a/VIGLA.INI" -a -L "$work/b/VIGLA.INI"
    check "two copies: nothing else beside the linked file" test "$(ls -A "$work/dotfiles")" = vigla.ini
    stop_program
}

check "the program is built" test -x "$vigla" || exit 1
blanks || lost blanks
utf16 || lost utf16
two_copies || lost two_copies
finish
