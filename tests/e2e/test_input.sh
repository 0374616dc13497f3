#!/usr/bin/env bash
# The window as a user's mouse, keyboard, clipboard and file chooser drive it, on the real desktop
# of session.sh (Xvfb + openbox), input sent through XTest by xdotool, whose click is a press and a
# release together. Run it inside session.sh.
#   1. The time field changed and incomplete ("1" typed): a click on each other kind of control,
#      a press whose release comes after the report, Tab and Shift+Tab: the report, and nothing
#      else happens; the focus stays in the field and Esc abandons the change. A click on the menu
#      is no leaving; Alt+O presses Ok without leaving the field (its box, then the field again).
#   2. Pastes from the clipboard (xclip) into the text fields are one line; what the code page
#      lacks is "?" in the message; the middle button pastes the selection into the time field
#      through the mask. Ok stores them all: VIGLA.INI read byte by byte, the folded title.
#   3. Folded by the window manager, the window shows the application title; "Vigla" when back.
#   4. The file choosers answered by typing into them: a program in a folder with a blank comes
#      back quoted and is started for real at the reminder; typed names that do not exist come
#      back as typed, the sound's with ".wav" added.
# VIGLA_BIN overrides the program (default: build/vigla).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$root/tests/e2e/lib.sh"
vigla=${VIGLA_BIN:-$root/build/vigla}

work=$(mktemp -d "${TMPDIR:-/tmp}/vigla-e2e.XXXXXX")
vpid=    # the program, while it runs
wid=     # its window
clip_pid= # xclip, while it holds a selection
cleanup() {
    [[ -n "$clip_pid" ]] && kill "$clip_pid" 2>/dev/null
    if [[ -n "$vpid" ]]; then
        kill "$vpid" 2>/dev/null
        wait_exit "$vpid" 10 >/dev/null 2>&1 || kill -KILL "$vpid" 2>/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1

bail() {
    echo "# the program's output is in $VIGLA_ARTIFACTS/vigla-input.log" >&2
    screenshot "$VIGLA_ARTIFACTS/input-failed.png" 2>/dev/null
    if [[ -n "$vpid" ]] && kill -0 "$vpid" 2>/dev/null; then
        a11y dump >"$VIGLA_ARTIFACTS/input-failed-a11y.txt" 2>&1
        echo "# its accessibility tree is in $VIGLA_ARTIFACTS/input-failed-a11y.txt" >&2
    else
        echo "# the program is not running" >&2
    fi
    finish
    exit 1
}

check "the program is built" test -x "$vigla" || bail
check "xclip is installed" test -x "$(command -v xclip)" || bail

# The program the chooser picks: in a folder whose name has a blank, it writes where it is and
# what it was given.
mkdir "$work/my dir"
prog="$work/my dir/prog"
# shellcheck disable=SC2016 # expanded by the script, not here
printf '#!/bin/sh\nprintf "%%s\\n" "$0" "$@" >"$VIGLA_E2E_MARK"\n' >"$prog"
chmod +x "$prog"
mark="$work/started.txt"

VIGLA_E2E_MARK="$mark" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
    "$vigla" >"$VIGLA_ARTIFACTS/vigla-input.log" 2>&1 &
vpid=$!

a11y() { /usr/bin/python3 "$root/tests/e2e/a11y.py" "$vpid" "$@"; }
focus_name() { a11y focused | cut -f 2; }
focus_is() { [[ "$(focus_name)" == "$1" ]]; }
text_is() { [[ "$(a11y text text "$1")" == "$2" ]]; }
ticked() { [[ $'\n'"$(a11y states "check box" "$1")"$'\n' == *$'\n'checked$'\n'* ]]; }
state_is() { [[ "$(wm_state "$1")" == "$2" ]]; }
title_is() { [[ "$(window_title "$1")" == "$2" ]]; }
viewable() { [[ "$(LC_ALL=C xwininfo -id "$1" 2>/dev/null)" == *'Map State: IsViewable'* ]]; }
running() { kill -0 "$vpid" 2>/dev/null; }
menu_open() { [[ $'\n'"$(a11y states "popup menu" "")"$'\n' == *$'\n'showing$'\n'* ]]; }

# point ROLE NAME: moves the mouse to the middle of the control.
point() {
    local xy
    xy=$(a11y center "$1" "$2") || return 1
    # shellcheck disable=SC2086 # "X Y"
    xdotool mousemove $xy
}
# click ROLE NAME [BUTTON]: one click, press and release together, on the control.
click() { point "$1" "$2" && xdotool click "${3:-1}"; }
# middle_click_start NAME: the middle button on the start of the text field, where a paste goes.
middle_click_start() {
    local x y w h
    read -r x y w h < <(a11y box text "$1") || return 1
    xdotool mousemove $((x + 3)) $((y + h / 2)) click 2
}

# A window titled as the application, other than the main window: the standard error report.
report=
report_window() {
    local w
    for w in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null); do
        if [[ "$w" != "$wid" ]] && _e2e_is_window "$w" "$1"; then
            report=$w
            return 0
        fi
    done
    return 1
}
# report_shown WHAT: the masked field's report is up and active; Return closes it.
report_shown() {
    check "$1: the report maps" wait_until 20 report_window Vigla || return 1
    check "$1: it says the input is invalid" \
        a11y has label "Invalid input value.  Use escape key to abandon changes."
    check "$1: it is the active window" wait_until 20 _e2e_is_active "$report" || return 1
    xdotool key Return
    check "$1: Return closes it" wait_until 20 not viewable "$report"
}
# nothing_else WHAT: after the report, the field still has the focus and its text, and nothing
# else happened; Esc then abandons the change.
nothing_else() {
    check "$1: the focus is in the time field again" wait_until 20 focus_is "Ora di Avvio"
    check "$1: the field keeps what was typed" text_is "Ora di Avvio" "1_.__"
    check "$1: the program is running" running || bail
    check "$1: no settings file is written (Ok did not run)" test ! -e VIGLA.INI
    check "$1: the title is still Vigla" title_is "$wid" Vigla
    check "$1: the sound box is not ticked" not ticked "Suono.:"
    check "$1: the date is as it was" text_is Data "$today"
    check "$1: no file chooser is open" not wait_for_window Apri 0 2>/dev/null
    check "$1: the message field is as it was" text_is Messaggio ""
    xdotool key Escape
    check "$1: Esc abandons the change" wait_until 20 text_is "Ora di Avvio" "__.__"
}
typed_one() {
    xdotool type 1
    check "$1: \"1\" is typed into the time field" wait_until 20 text_is "Ora di Avvio" "1_.__"
}

wid=$(wait_for_window Vigla 20)
check "the window maps" test -n "$wid" || bail
check "it can be made the active window" activate_window "$wid" 20 || bail
check "the accessibility tree shows the program" a11y wait 20 || bail
check "the time field has the focus at start" wait_until 20 focus_is "Ora di Avvio" || bail
check "the date field is filled with today" wait_until 20 not text_is Data "  /  /  "
today=$(a11y text text Data)

# --- 1: leaving the changed, incomplete time field ---
for target in "push button:Ok" "check box:Suono.:" "push button:Giorno dopo" "push button:Scegli il suono" \
    "text:Messaggio" "text:Data" "push button:Esci"; do
    role=${target%%:*}
    name=${target#*:}
    what="a click on \"$name\""
    typed_one "$what" || bail
    click "$role" "$name" || bail
    report_shown "$what" || bail
    nothing_else "$what"
done

what="a press on \"Esci\" released after the report"
typed_one "$what" || bail
point "push button" Esci || bail
xdotool mousedown 1
report_shown "$what" || bail
xdotool mouseup 1
nothing_else "$what"

for key in Tab shift+Tab; do
    what="$key"
    typed_one "$what" || bail
    xdotool key "$key"
    report_shown "$what" || bail
    nothing_else "$what"
done

what="a click on the menu"
typed_one "$what" || bail
click "menu item" File || bail
check "$what: the menu opens" wait_until 20 menu_open
click "menu item" File
check "$what: a second click closes it" wait_until 20 not menu_open
check "$what: no report" not report_window Vigla
nothing_else "$what"

# Alt+O presses Ok as it is: its checks run; the field is not left, so no report of its own.
what="Alt+O"
typed_one "$what" || bail
xdotool key alt+o
check "$what: the time error box maps" wait_until 20 report_window Error || bail
check "$what: it says the time is wrong" a11y has label "ATTENZIONE: L'ORA é errata. Correggerla!"
check "$what: it is the active window" wait_until 20 _e2e_is_active "$report"
xdotool key Return
check "$what: Return closes it" wait_until 20 not viewable "$report"
check "$what: the focus is in the time field" wait_until 20 focus_is "Ora di Avvio"
check "$what: the field keeps what was typed" text_is "Ora di Avvio" "1_.__"
check "$what: no report of the field's own" not report_window Vigla
check "$what: the settings file is written" wait_until 20 test -e VIGLA.INI
xdotool key Escape
check "$what: Esc abandons the change" wait_until 20 text_is "Ora di Avvio" "__.__"

# --- 2: pastes ---
# clip SELECTION TEXT: xclip holds TEXT as the selection (clipboard or primary) until replaced.
clip() {
    [[ -n "$clip_pid" ]] && kill "$clip_pid" 2>/dev/null && wait "$clip_pid" 2>/dev/null
    printf '%s' "$2" >"$work/clip"
    xclip -quiet -selection "$1" -i "$work/clip" >/dev/null 2>&1 &
    clip_pid=$!
    wait_until 20 clip_holds "$1"
}
clip_holds() { cmp -s <(xclip -selection "$1" -o 2>/dev/null) "$work/clip"; }
# paste_into NAME TEXT: the field's whole text replaced by a Ctrl+V of TEXT.
paste_into() {
    clip clipboard "$2" || return 1
    click text "$1" && wait_until 20 focus_is "$1" || return 1
    xdotool key ctrl+a ctrl+v
}

check "the clipboard holds a line break" paste_into Messaggio $'riga1\r\nriga2' || bail
check "a pasted CR LF is one blank in the message" wait_until 20 text_is Messaggio "riga1 riga2"
paste_into Programma $'/bin/echo\nuno\tdue\x07'
check "pasted LF and tab are blanks in the program field, BEL dropped" \
    wait_until 20 text_is Programma "/bin/echo uno due"
paste_into Suono $'/tmp/a\rb.wav'
check "a pasted CR is a blank in the sound field" wait_until 20 text_is Suono "/tmp/a b.wav"
paste_into Messaggio " Zoë א 😀 ok"
check "what the code page lacks is a '?' in the message (got \"$(a11y text text Messaggio)\")" \
    wait_until 20 text_is Messaggio " Zoë ? ? ok"
paste_into Messaggio "$(printf 'x%.0s' {1..100})"
check "a paste stops at 79 characters" wait_until 20 text_is Messaggio "$(printf 'x%.0s' {1..79})"
paste_into Messaggio $'riga1\r\nriga2'
wait_until 20 text_is Messaggio "riga1 riga2"

# The middle button pastes the primary selection into the time field, through the mask.
clip primary "9.3x" || bail
middle_click_start "Ora di Avvio"
check "a middle-button paste the mask refuses leaves the time field as it was" \
    wait_until 20 focus_is "Ora di Avvio"
check "it holds no part of it" text_is "Ora di Avvio" "__.__"
clip primary $'09.30\n' || bail
middle_click_start "Ora di Avvio"
check "a middle-button paste of a time fills the time field" wait_until 20 text_is "Ora di Avvio" "09.30"

click "push button" "Giorno dopo"
check "+ steps the date" wait_until 20 not text_is Data "$today"
tomorrow=$(a11y text text Data)
xdotool key alt+o
folded="Vigla - riga1 riga"
ini_is() { cmp -s <(printf '[VIGLA]\r\nData=%s\r\nOra=09.30\r\nMessaggio=riga1 riga2\r\n' "$tomorrow") VIGLA.INI; }
check "Ok writes date, time and the one-line message to VIGLA.INI" wait_until 20 ini_is ||
    od -c VIGLA.INI | sed 's/^/# /'
check "the window folds" wait_until 20 state_is "$wid" Iconic || bail
check "its title is \"$folded\" (got \"$(window_title "$wid")\")" title_is "$wid" "$folded"
check "so is its icon name (got \"$(icon_name "$wid")\")" test "$(icon_name "$wid")" == "$folded"
check "brought back by the user" activate_window "$wid" 20 || bail
check "its title is Vigla again" wait_until 20 title_is "$wid" Vigla

# --- 3: folded by the window manager ---
xdotool windowminimize "$wid"
check "folded by the window manager (WM_STATE Iconic)" wait_until 20 state_is "$wid" Iconic || bail
check "its title is the application title, \"$folded\" (got \"$(window_title "$wid")\")" \
    wait_until 20 title_is "$wid" "$folded"
check "so is its icon name (got \"$(icon_name "$wid")\")" test "$(icon_name "$wid")" == "$folded"
check "brought back" activate_window "$wid" 20 || bail
check "its title is Vigla again (got \"$(window_title "$wid")\")" wait_until 20 title_is "$wid" Vigla
check "its icon name is still the application title" test "$(icon_name "$wid")" == "$folded"

# --- 4: the choosers ---
# choose BUTTON PATH: opens the chooser with its button and types PATH into it; Return opens it.
choose() {
    local dialog
    click "push button" "$1" || return 1
    dialog=$(wait_for_window Apri 20) || return 1
    wait_until 20 _e2e_is_active "$dialog" || return 1
    xdotool type --delay 20 "$2"
    xdotool key Return
    # A completion list the name matches takes the first Return.
    wait_until 5 not viewable "$dialog" || { xdotool key Return && wait_until 20 not viewable "$dialog"; }
}
check "the sound chooser takes a typed name that does not exist" choose "Scegli il suono" "$work/nuovo"
check "it comes back with the default extension" wait_until 20 text_is Suono "$work/nuovo.wav"
check "the program chooser takes a typed name that does not exist" choose "Scegli il programma" "$work/manca"
check "it comes back as typed" wait_until 20 text_is Programma "$work/manca"
check "the program chooser takes a program in \"my dir\"" choose "Scegli il programma" "$prog"
check "it comes back quoted as one word" wait_until 20 text_is Programma "\"$prog\""

# A past moment today: the reminder fires at the next tick and starts the chosen program.
click "check box" "Programma:"
check "the program box is ticked" wait_until 20 ticked "Programma:"
click "push button" "Giorno prima"
check "- steps the date back to today" wait_until 20 text_is Data "$today"
click text "Ora di Avvio" && wait_until 20 focus_is "Ora di Avvio"
xdotool key ctrl+a
xdotool type 0000
check "the time is 00.00" wait_until 20 text_is "Ora di Avvio" "00.00"
xdotool key alt+o
check "the chosen program is started" wait_until 20 test -s "$mark" || bail
check "it is the program in \"my dir\", given no arguments" test "$(cat "$mark")" == "$prog"
check "the window is back" wait_until 20 state_is "$wid" Normal

check "the window is active for Esci" activate_window "$wid" 20
xdotool key alt+e
wait_exit "$vpid" 20
status=$?
[[ $status -ne 124 ]] && vpid=''
check "Alt+E (Esci) ends the program with status 0 (got $status)" test "$status" -eq 0

finish
