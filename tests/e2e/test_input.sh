#!/usr/bin/env bash
# The window as a user's mouse, keyboard, clipboard and file chooser drive it, on the real desktop
# of session.sh (Xvfb + openbox), input sent through XTest by xdotool, whose click is a press and a
# release together. Run it inside session.sh. Each part runs the program anew in a folder of its
# own, so that a part that fails leaves the others their say.
#   1. The time field changed and incomplete ("1" typed): a click on each other kind of control,
#      a press whose release comes after the report, Tab and Shift+Tab: the report, and nothing
#      else happens; the focus stays in the field and Esc abandons the change. A click on the menu
#      is no leaving; Alt+O presses Ok without leaving the field (its box, then the field again).
#   2. Pastes from the clipboard (xclip) into the text fields are one line; what the code page
#      lacks is "?" in the message; the middle button pastes the selection into the time field
#      through the mask. Ok stores them all: VIGLA.INI read byte by byte, the folded title.
#   3. Folded by the window manager after an Ok that failed its checks, the window shows the
#      application title; "Vigla" when back.
#   4. Ok with both the time and the date wrong: the time box, then the date box, the focus in the
#      date field after them.
#   5. The file choosers answered by typing into them: a program in a folder with a blank comes
#      back quoted and is started for real at the reminder; typed names that do not exist come
#      back as typed, the sound's with ".wav" added.
#   6. The accessible paste (AT-SPI's PasteText) into the time field: over what is there, through the
#      mask, as Ctrl+V.
#   7. Dead keys through Qt's compose on the Italian keyboard: accented letters in the message, none
#      in the time field; across a return, what they compose is held as plain keys are.
# VIGLA_BIN overrides the program (default: build/vigla); VIGLA_INPUT_PARTS the parts run (by hand).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$root/tests/e2e/lib.sh"
vigla=${VIGLA_BIN:-$root/build/vigla}

work=$(mktemp -d "${TMPDIR:-/tmp}/vigla-e2e.XXXXXX")
vpid=     # the program, while it runs
wid=      # its window
clip_pid= # xclip, while it holds a selection
stop_program() {
    [[ -n "$clip_pid" ]] && kill "$clip_pid" 2>/dev/null && wait "$clip_pid" 2>/dev/null
    clip_pid=
    if [[ -n "$vpid" ]]; then
        kill "$vpid" 2>/dev/null
        wait_exit "$vpid" 10 >/dev/null 2>&1 || kill -KILL "$vpid" 2>/dev/null
        rm -f "/dev/shm/faketime_shm_$vpid" "/dev/shm/sem.faketime_sem_$vpid"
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
    echo "# part \"$1\" stopped; the program's output is in $VIGLA_ARTIFACTS/vigla-input-$1.log" >&2
    screenshot "$VIGLA_ARTIFACTS/input-$1-failed.png" 2>/dev/null
    if [[ -n "$vpid" ]] && kill -0 "$vpid" 2>/dev/null; then
        a11y dump >"$VIGLA_ARTIFACTS/input-$1-failed-a11y.txt" 2>&1
        echo "# its accessibility tree is in $VIGLA_ARTIFACTS/input-$1-failed-a11y.txt" >&2
    else
        echo "# the program is not running" >&2
    fi
    return 1
}

check "the program is built" test -x "$vigla" || exit 1
check "xclip is installed" test -x "$(command -v xclip)" || exit 1

# The program the chooser picks: in a folder whose name has a blank, it writes where it is and
# what it was given.
mkdir "$work/my dir"
prog="$work/my dir/prog"
# shellcheck disable=SC2016 # expanded by the script, not here
printf '#!/bin/sh\nprintf "%%s\\n" "$0" "$@" >"$VIGLA_E2E_MARK"\n' >"$prog"
chmod +x "$prog"
mark="$work/started.txt"

# start_program PART: the program in a new folder of its own, its window active and the focus in
# the time field, today's date in $today.
start_program() {
    mkdir "$work/$1" && cd "$work/$1" || return 1
    VIGLA_E2E_MARK="$mark" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
        "$vigla" >"$VIGLA_ARTIFACTS/vigla-input-$1.log" 2>&1 &
    vpid=$!
    wid=$(wait_for_window Vigla 20)
    check "$1: the window maps" test -n "$wid" || return 1
    check "$1: it can be made the active window" activate_window "$wid" 20 || return 1
    check "$1: the accessibility tree shows the program" a11y wait 20 || return 1
    check "$1: the time field has the focus at start" wait_until 20 focus_is "Ora di Avvio" || return 1
    check "$1: the date field is filled with today" wait_until 20 not text_is Data "  /  /  " || return 1
    today=$(a11y text text Data)
}

text_is() { [[ "$(a11y text text "$1")" == "$2" ]]; }
ticked() { [[ $'\n'"$(a11y states "check box" "$1")"$'\n' == *$'\n'checked$'\n'* ]]; }
state_is() { [[ "$(wm_state "$1")" == "$2" ]]; }
title_is() { [[ "$(window_title "$1")" == "$2" ]]; }
viewable() { [[ "$(LC_ALL=C xwininfo -id "$1" 2>/dev/null)" == *'Map State: IsViewable'* ]]; }
running() { kill -0 "$vpid" 2>/dev/null; }
has_label() { a11y has label "$1" 2>/dev/null; }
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
    check "$1: the program is running" running || return 1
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

# choose BUTTON PATH: opens the chooser with its button and types PATH into it; Return opens it.
choose() {
    local dialog=
    # Clicked again while no dialog comes: a window that has just come back holds its input for a
    # second.
    for _ in 1 2 3; do
        click "push button" "$1" || return 1
        dialog=$(wait_for_window Apri 5 2>/dev/null) && break
    done
    [[ -n "$dialog" ]] || dialog=$(wait_for_window Apri 20) || return 1
    wait_until 20 _e2e_is_active "$dialog" || return 1
    xdotool type --delay 20 "$2"
    xdotool key Return
    # A completion list the name matches takes the first Return.
    wait_until 5 not viewable "$dialog" || { xdotool key Return && wait_until 20 not viewable "$dialog"; }
}

# --- 1: leaving the changed, incomplete time field ---
part_leaving() {
    local target role name what key
    start_program leaving || return 1
    for target in "push button:Ok" "check box:Suono.:" "push button:Giorno dopo" \
        "push button:Scegli il suono" "text:Messaggio" "text:Data" "push button:Esci"; do
        role=${target%%:*}
        name=${target#*:}
        what="a click on \"$name\""
        typed_one "$what" || return 1
        click "$role" "$name" || return 1
        report_shown "$what" || return 1
        nothing_else "$what" || return 1
    done

    what="a press on \"Esci\" released after the report"
    typed_one "$what" || return 1
    point "push button" Esci || return 1
    xdotool mousedown 1
    report_shown "$what" || return 1
    xdotool mouseup 1
    nothing_else "$what" || return 1

    for key in Tab shift+Tab; do
        what="$key"
        typed_one "$what" || return 1
        xdotool key "$key"
        report_shown "$what" || return 1
        nothing_else "$what" || return 1
    done

    what="a click on the menu"
    typed_one "$what" || return 1
    click "menu item" File || return 1
    check "$what: the menu opens" wait_until 20 menu_open
    click "menu item" File
    check "$what: a second click closes it" wait_until 20 not menu_open
    check "$what: no report" not report_window Vigla
    nothing_else "$what" || return 1

    # Alt+O presses Ok as it is: its checks run; the field is not left, so no report of its own.
    what="Alt+O"
    typed_one "$what" || return 1
    xdotool key alt+o
    check "$what: the time error box maps" wait_until 20 report_window Error || return 1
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
}

# --- 2: pastes ---
tomorrow=
ini_is() { cmp -s <(printf '[VIGLA]\r\nData=%s\r\nOra=09.30\r\nMessaggio=riga1 riga2\r\n' "$tomorrow") VIGLA.INI; }
part_paste() {
    local folded="Vigla - riga1 riga"
    start_program paste || return 1
    check "paste: the clipboard holds a line break" paste_into Messaggio $'riga1\r\nriga2' || return 1
    check "paste: a CR LF is one blank in the message" wait_until 20 text_is Messaggio "riga1 riga2"
    paste_into Programma $'/bin/echo\nuno\tdue\x07'
    check "paste: LF and tab are blanks in the program field, BEL dropped" \
        wait_until 20 text_is Programma "/bin/echo uno due"
    paste_into Suono $'/tmp/a\rb.wav'
    check "paste: a CR is a blank in the sound field" wait_until 20 text_is Suono "/tmp/a b.wav"
    paste_into Messaggio " Zoë א 😀 ok"
    check "paste: what the code page lacks is a '?' in the message (got \"$(a11y text text Messaggio)\")" \
        wait_until 20 text_is Messaggio " Zoë ? ? ok"
    paste_into Messaggio "$(printf 'x%.0s' {1..100})"
    check "paste: the message stops at 79 characters" wait_until 20 text_is Messaggio "$(printf 'x%.0s' {1..79})"
    paste_into Messaggio $'riga1\r\nriga2'
    wait_until 20 text_is Messaggio "riga1 riga2"

    # The middle button pastes the primary selection into the time field, through the mask.
    clip primary "9.3x" || return 1
    middle_click_start "Ora di Avvio"
    check "paste: the middle button gives the time field the focus" wait_until 20 focus_is "Ora di Avvio"
    check "paste: a selection the mask refuses leaves no part of it there" text_is "Ora di Avvio" "__.__"
    clip primary $'09.30\n' || return 1
    middle_click_start "Ora di Avvio"
    check "paste: a selection holding a time fills the time field" wait_until 20 text_is "Ora di Avvio" "09.30"

    click "push button" "Giorno dopo"
    check "paste: + steps the date" wait_until 20 not text_is Data "$today"
    tomorrow=$(a11y text text Data)
    xdotool key alt+o
    check "paste: Ok writes date, time and the one-line message to VIGLA.INI" wait_until 20 ini_is ||
        od -c VIGLA.INI | sed 's/^/# /'
    check "paste: the window folds" wait_until 20 state_is "$wid" Iconic || return 1
    check "paste: its title is \"$folded\" (got \"$(window_title "$wid")\")" title_is "$wid" "$folded"
    check "paste: so is its icon name (got \"$(icon_name "$wid")\")" test "$(icon_name "$wid")" == "$folded"
}

# --- 3: folded by the window manager ---
part_fold() {
    local title="Vigla - Promemoria"
    start_program fold || return 1
    click text Messaggio && wait_until 20 focus_is Messaggio || return 1
    xdotool type Promemoria
    xdotool key alt+o
    check "fold: Ok with the time left empty shows the time error box" wait_until 20 report_window Error ||
        return 1
    xdotool key Return
    check "fold: Return closes it" wait_until 20 not viewable "$report"
    check "fold: the window stays, titled Vigla" title_is "$wid" Vigla
    check "fold: its icon name is the application title, \"$title\"" test "$(icon_name "$wid")" == "$title"
    xdotool windowminimize "$wid"
    check "fold: folded by the window manager (WM_STATE Iconic)" wait_until 20 state_is "$wid" Iconic || return 1
    check "fold: its title is the application title (got \"$(window_title "$wid")\")" \
        wait_until 20 title_is "$wid" "$title"
    check "fold: so is its icon name (got \"$(icon_name "$wid")\")" test "$(icon_name "$wid")" == "$title"
    check "fold: brought back" activate_window "$wid" 20 || return 1
    check "fold: its title is Vigla again (got \"$(window_title "$wid")\")" wait_until 20 title_is "$wid" Vigla
    check "fold: its icon name is still the application title" test "$(icon_name "$wid")" == "$title"
}

# --- the focus after Ok's boxes: both texts wrong, the time box, then the date box ---
box_active() { report_window Error && _e2e_is_active "$report"; }
part_boxes() {
    start_program boxes || return 1
    click text Data && wait_until 20 focus_is Data || return 1
    xdotool key Home
    xdotool type 310226
    check "boxes: the date field reads 31/02/26" wait_until 20 text_is Data "31/02/26" || return 1
    click text Messaggio && wait_until 20 focus_is Messaggio || return 1
    xdotool key alt+o
    check "boxes: the time error box comes first" wait_until 20 has_label "ATTENZIONE: L'ORA é errata. Correggerla!"
    check "boxes: it is the active window" wait_until 20 box_active || return 1
    xdotool key Return
    check "boxes: then the date error box" wait_until 20 has_label "ATTENZIONE: La DATA é errata. Correggerla!"
    check "boxes: it is the active window" wait_until 20 box_active || return 1
    xdotool key Return
    check "boxes: Return closes it" wait_until 20 not report_window Error
    check "boxes: the focus ends in the date field" wait_until 20 focus_is Data
    check "boxes: the window stays" state_is "$wid" Normal
}

# --- 4: the choosers ---
part_choosers() {
    start_program choosers || return 1
    check "choosers: the program chooser takes a program in \"my dir\"" choose "Scegli il programma" "$prog" ||
        return 1
    check "choosers: it comes back quoted as one word" wait_until 20 text_is Programma "\"$prog\""

    # A past moment today: the reminder fires at the next tick and starts the chosen program.
    click "check box" "Programma:"
    check "choosers: the program box is ticked" wait_until 20 ticked "Programma:"
    click text "Ora di Avvio" && wait_until 20 focus_is "Ora di Avvio" || return 1
    xdotool key Home
    xdotool type 0000
    check "choosers: the time is 00.00" wait_until 20 text_is "Ora di Avvio" "00.00"
    xdotool key alt+o
    check "choosers: the window is back" wait_until 20 state_is "$wid" Normal
    check "choosers: the chosen program is started" wait_until 20 test -s "$mark"
    check "choosers: it is the program in \"my dir\", given no arguments" test "$(cat "$mark" 2>/dev/null)" == "$prog"
    check "choosers: the window is active again" activate_window "$wid" 20 || return 1

    check "choosers: the sound chooser takes a typed name that does not exist" \
        choose "Scegli il suono" "$work/nuovo"
    check "choosers: it comes back with the default extension" wait_until 20 text_is Suono "$work/nuovo.wav"
    check "choosers: the program chooser takes a typed name that does not exist" \
        choose "Scegli il programma" "$work/manca"
    check "choosers: it comes back as typed" wait_until 20 text_is Programma "$work/manca"

    check "choosers: the window is active for Esci" activate_window "$wid" 20
    quit_by_esci vpid 20
}

# --- 6: the accessible paste ---
part_atspi_paste() {
    start_program atspi-paste || return 1
    clip clipboard 0930 || return 1
    a11y paste text "Ora di Avvio" 0
    check "atspi-paste: a time pasted into the empty field fills it" wait_until 20 text_is "Ora di Avvio" "09.30"
    clip clipboard 45 || return 1
    a11y paste text "Ora di Avvio" 3
    check "atspi-paste: pasted at the minutes, it takes their place (got \"$(a11y text text "Ora di Avvio")\")" \
        wait_until 20 text_is "Ora di Avvio" "09.45"
    clip clipboard 4x || return 1
    a11y paste text "Ora di Avvio" 3
    check "atspi-paste: a paste the mask refuses leaves the field as it was" text_is "Ora di Avvio" "09.45"
}

# --- 7: dead keys ---
# Run with its own clock, so that a reminder fires when the test says.
logs="$VIGLA_ARTIFACTS/input"
mkdir -p "$logs"
source "$root/tests/e2e/firing.sh"
due=$(date -d '2031-07-19 09:00:00' +%s)
start_clocked() {
    mkdir "$work/$1" && cd "$work/$1" || return 1
    set_clock $((due - 60))
    printf '[VIGLA]\r\nData=19/07/31\r\nOra=09.00\r\nMessaggio=Caff\xe8\r\n' >VIGLA.INI
    LD_PRELOAD=$faketime_lib FAKETIME_TIMESTAMP_FILE="$clock_file" FAKETIME_NO_CACHE=1 NO_FAKE_STAT=1 \
        QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$vigla" >"$VIGLA_ARTIFACTS/vigla-input-$1.log" 2>&1 &
    vpid=$!
    wid=$(wait_for_window Vigla 20)
    check "$1: the window maps" test -n "$wid" || return 1
    check "$1: it can be made the active window" activate_window "$wid" 20 || return 1
    check "$1: the accessibility tree shows the program" a11y wait 20
}
ends_with() { [[ "$(a11y text text "$1")" == *"$2" ]]; }
# One return: Ok folds the window, the moment brings it back, and at once x, a dead acute with e,
# and y are typed. The hold drops from the start, so what lands is an end of "xéy", never a
# composed letter without the plain key after it. $landed is what landed; the part is retried
# where the hold was over before the keys came (x landed), which tells nothing.
landed=
return_and_compose() {
    local text
    start_clocked "$1" || return 1
    click text Messaggio && wait_until 20 focus_is Messaggio || return 1
    xdotool key alt+o
    check "$1: Ok folds the window" wait_until 20 state_is "$wid" Iconic || return 1
    set_clock "$due"
    wait_until 30 state_is "$wid" Normal || { check "$1: the moment brings the window back" false; return 1; }
    xdotool key x dead_acute e y
    # The hold ends by itself: z once a second until one lands.
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        xdotool key z
        wait_until 1 ends_with Messaggio z && break
    done
    text=$(a11y text text Messaggio)
    check "$1: keys land in the message after the hold (got \"$text\")" ends_with Messaggio z || return 1
    text=${text%%z*}
    landed=${text#Caffè}
    check "$1: the message still starts as it was (got \"$text\")" test "$text" != "$landed"
}
part_compose() {
    local try
    start_program compose || return 1
    click text Messaggio && wait_until 20 focus_is Messaggio || return 1
    xdotool key dead_acute e dead_grave a
    check "compose: dead keys compose é and à in the message (got \"$(a11y text text Messaggio)\")" \
        wait_until 20 text_is Messaggio "éà" || return 1
    click text "Ora di Avvio" && wait_until 20 focus_is "Ora di Avvio" || return 1
    xdotool key Home dead_acute e 1
    check "compose: the time field refuses the composed letter and takes the digit after it" \
        wait_until 20 text_is "Ora di Avvio" "1_.__"
    stop_program

    for try in 1 2 3; do
        return_and_compose "compose-return-$try" || return 1
        stop_program
        [[ "$landed" == x* ]] || break
        echo "# compose: the hold was over before the keys came; again"
    done
    check "compose: the keys came while the hold was on (landed \"$landed\")" test "${landed:0:1}" != x || return 1
    case "$landed" in
    '' | y | éy) check "compose: what the hold let through is an end of xéy (\"$landed\")" true ;;
    *) check "compose: what the hold let through is an end of xéy (got \"$landed\")" false ;;
    esac
}

for part in ${VIGLA_INPUT_PARTS:-leaving paste fold boxes choosers atspi_paste compose}; do
    "part_$part" || { check "part \"$part\" ran to its end" false; lost "$part"; }
    stop_program
done

finish
