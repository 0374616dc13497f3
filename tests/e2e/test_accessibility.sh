#!/usr/bin/env bash
# The program as a screen reader sees it and as a keyboard-only user drives it: every control is
# found in the accessibility tree (AT-SPI) by its accessible name, the clock and the fields expose
# their texts, and the window works with key presses alone, no mouse at all.
# Run it inside session.sh: on its D-Bus session this test starts an accessibility bus and registry
# of its own, and stops them after. VIGLA_BIN overrides the program (default: build/vigla).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$root/tests/e2e/lib.sh"
vigla=${VIGLA_BIN:-$root/build/vigla}
python=/usr/bin/python3 # Debian's, which has pyatspi
logs="$VIGLA_ARTIFACTS/accessibility"
rm -rf "$logs"
mkdir -p "$logs"

work=$(mktemp -d "${TMPDIR:-/tmp}/vigla-e2e.XXXXXX")
pid=
clip_pid= # xclip, while it holds the clipboard
launcher=
registry=
a11y_bus=

stop() { # pid: a child of this shell, asked to end, then killed
    kill -TERM "$1" 2>/dev/null || return 0
    wait_exit "$1" 10 >/dev/null 2>&1 && return 0
    kill -KILL "$1" 2>/dev/null
    wait "$1" 2>/dev/null
}
cleanup() {
    [[ -n "$pid" ]] && stop "$pid"
    [[ -n "$clip_pid" ]] && stop "$clip_pid"
    [[ -n "$registry" ]] && stop "$registry"
    if [[ -n "$launcher" ]]; then
        # The launcher takes its bus daemon down with it; the group kill is for a launcher that hung.
        stop "$launcher"
        kill -KILL -- "-$launcher" 2>/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1

give_up() {
    finish
    exit 1
}

# --- the accessibility bus ----------------------------------------------------------------------

session_call() { dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus / "$@" 2>/dev/null; }

# Asking org.a11y.Bus for its address before our launcher owns the name would have D-Bus start
# another launcher, so the owner is checked first, and it must be ours.
launcher_ready() {
    session_call org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus | grep -q true || return 1
    local owner
    owner=$(session_call org.freedesktop.DBus.GetConnectionUnixProcessID string:org.a11y.Bus) || return 1
    [[ "$owner" =~ ([0-9]+)[[:space:]]*$ && "${BASH_REMATCH[1]}" == "$launcher" ]] || return 1
    a11y_bus=$(dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus \
        org.a11y.Bus.GetAddress 2>/dev/null) || return 1
    a11y_bus=${a11y_bus//[[:space:]]/}
    [[ -n "$a11y_bus" ]]
}

registry_ready() {
    dbus-send --bus="$a11y_bus" --print-reply=literal --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.NameHasOwner string:org.a11y.atspi.Registry 2>/dev/null | grep -q true
}

setsid /usr/libexec/at-spi-bus-launcher --launch-immediately --a11y=1 \
    </dev/null >"$logs/bus-launcher.log" 2>&1 &
launcher=$!
check "the accessibility bus starts" wait_until 20 launcher_ready || give_up
# Started here rather than on demand, so that it is a child of ours and stopped with the test.
/usr/libexec/at-spi2-registryd </dev/null >"$logs/registryd.log" 2>&1 &
registry=$!
check "the accessibility registry starts" wait_until 20 registry_ready || give_up

# --- the program --------------------------------------------------------------------------------

check "the program is built" test -x "$vigla" || give_up

# Hours before ten are shown with one digit. Past ten the program runs on a clock set back ten or
# twenty hours (the same day still), so that the clock check always meets such an hour. The
# monotonic clock is left alone: it drives the timers.
hour=$(date +%-H)
clock_shift=$((hour >= 20 ? -72000 : hour >= 10 ? -36000 : 0))
preload=()
((clock_shift)) && preload=(LD_PRELOAD=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1
    FAKETIME="$clock_shift" FAKETIME_DONT_FAKE_MONOTONIC=1 DONT_FAKE_MONOTONIC=1)
# now_s: the program's present second, in seconds since the epoch
now_s() { echo $((EPOCHSECONDS + clock_shift)); }
today() { date -d "@$(now_s)" +%d/%m/%y; }

today_before=$(today)
env "${preload[@]}" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 "$vigla" >"$logs/vigla.log" 2>&1 &
pid=$!
wid=$(wait_for_window Vigla 20)
today_after=$(today)
check "a window titled Vigla maps" test -n "$wid" || {
    if kill -0 "$pid" 2>/dev/null; then
        echo "# the program is still running" >&2
    else
        wait "$pid"
        echo "# the program ended with status $?" >&2
        pid=
    fi
    echo "# its output is in $logs/vigla.log" >&2
    give_up
}

errors="$logs/a11y-last-error.txt"
a11y() { "$python" "$root/tests/e2e/a11y.py" "$pid" "$@" 2>"$errors"; }
# why: what the last query said went wrong, as a comment line.
why() { [[ -s "$errors" ]] && sed 's/^/# /' "$errors" >&2; }

check "the program comes into the accessibility tree" a11y wait 20 || {
    why
    give_up
}
a11y dump >"$logs/tree-at-start.txt"
check "its window can be made the active one" activate_window "$wid" 20 || give_up

# --- every control by its accessible name -------------------------------------------------------

controls=(
    "text|Ora di Avvio" "text|Messaggio" "text|Data" "text|Suono" "text|Programma" "label|Orologio"
    "push button|Esci" "push button|Giorno dopo" "push button|Giorno prima"
    "push button|Scegli il suono" "push button|Scegli il programma"
    "check box|Suono.:" "check box|Programma:"
)
for control in "${controls[@]}"; do
    check "there is a ${control%%|*} named \"${control#*|}\"" a11y has "${control%%|*}" "${control#*|}" || why
done
# The mnemonic's ampersand may or may not be left in the name.
ok_button() { a11y has "push button" Ok || a11y has "push button" "&Ok"; }
check "there is a push button named \"Ok\"" ok_button || why

# Each query below keeps what it read in $last, for the report when a check fails.
last=
text_is() { # role name expected
    last=$(a11y text "$1" "$2") && [[ "$last" == "$3" ]]
}
expect_text() { # role name expected
    wait_until 10 text_is "$@" && return 0
    echo "# the $1 \"$2\" reads \"$last\", not \"$3\"" >&2
    why
    return 1
}
focus_is() { # role name
    last=$(a11y focused) && [[ "$last" == "$1"$'\t'"$2" ]]
}
expect_focus() { # role name
    wait_until 10 focus_is "$@" && return 0
    echo "# the focus is on: ${last/$'\t'/ }" >&2
    why
    return 1
}
state_is() { # role name state yes|no
    last=$(a11y states "$1" "$2") || return 1
    if grep -qxF "$3" <<<"$last"; then [[ "$4" == yes ]]; else [[ "$4" == no ]]; fi
}
expect_state() { # role name state yes|no
    wait_until 10 state_is "$@" && return 0
    echo "# the $1 \"$2\" has the states: ${last//$'\n'/, }" >&2
    why
    return 1
}

sound_path_shown() {
    last=$(a11y text text Suono) && [[ "$last" == /*/share/vigla/ding.wav && -f "$last" ]]
}
check "the Suono field reads the path of the ding" sound_path_shown || echo "# it reads \"$last\"" >&2

# --- the clock shows the present second ---------------------------------------------------------

moment() { date -d "@$1" '+%d/%m/%y %-H.%M.%S'; }
# The text must be that of a second between the moment just before the query and the one just
# after; the second before that too, since the panel is written at the tick, a little after the
# second has begun.
clock_is_now() {
    local before after s
    before=$(now_s)
    last=$(a11y text label Orologio) || return 1
    after=$(now_s)
    for ((s = before - 1; s <= after; s++)); do
        [[ "$last" == "$(moment "$s")" ]] && return 0
    done
    return 1
}
clock_reported() {
    echo "# the clock reads \"$last\"; the time is now $(moment "$(now_s)")" >&2
    why
}
check "the clock panel reads the present second" wait_until 10 clock_is_now || clock_reported
first=$last
clock_moved_on() { clock_is_now && [[ "$last" != "$first" ]]; }
check "the clock panel moves on to the next seconds" wait_until 10 clock_moved_on || clock_reported

# --- the keyboard alone: focus at start, the error box ------------------------------------------

check "at start the time field has the focus" expect_focus text "Ora di Avvio"
xdotool key 9 9 9 9
check "digits typed at start go into the time field" expect_text text "Ora di Avvio" "99.99"

error_box_gone() { [[ "$(wm_state "$ewid")" != @(Normal|Iconic) ]]; }
for closer in Return space; do
    xdotool key alt+o
    ewid=$(wait_for_window Error 20)
    check "Alt+O with the time 99.99 shows the Error box" test -n "$ewid" || continue
    check "the box tells the time is wrong" a11y has label "ATTENZIONE: L'ORA é errata. Correggerla!" || {
        why
        a11y dump >"$logs/tree-error-box.txt"
    }
    xdotool key "$closer"
    check "$closer closes the Error box" wait_until 20 error_box_gone
    check "after the box the time field has the focus" expect_focus text "Ora di Avvio"
done

# --- the tab order ------------------------------------------------------------------------------

tab_order=(
    "text|Messaggio" "text|Data" "push button|Giorno dopo" "push button|Giorno prima" "push button|Ok"
    "push button|Esci" "check box|Suono.:" "text|Suono" "push button|Scegli il suono" "check box|Programma:"
    "text|Programma" "push button|Scegli il programma" "text|Ora di Avvio"
)
from="text|Ora di Avvio"
for next in "${tab_order[@]}"; do
    xdotool key Tab
    check "Tab from the ${from%%|*} \"${from#*|}\" reaches the ${next%%|*} \"${next#*|}\"" \
        expect_focus "${next%%|*}" "${next#*|}" || break
    from=$next
done
a11y dump >"$logs/tree-after-tab.txt"

# The field was entered with Tab, which selects its text: the new digits replace it.
if focus_is text "Ora di Avvio"; then
    xdotool key 0 9 3 0
    check "the time typed over the old one reads 09.30" expect_text text "Ora di Avvio" "09.30"
fi

# --- the message, read back ---------------------------------------------------------------------

message="Telefonare é urgente"
xdotool key Tab
if check "Tab goes on to the message field" expect_focus text Messaggio; then
    xdotool type --delay 30 "$message"
    check "the message typed reads back \"$message\"" expect_text text Messaggio "$message"
fi

# --- the date buttons with Tab and Space --------------------------------------------------------

shift_date() { # dd/mm/yy days: the date that many days later, dd/mm/yy
    local noon
    noon=$(date -u -d "20${1:6:2}-${1:3:2}-${1:0:2} 12:00" +%s) || return 1
    date -u -d "@$((noon + $2 * 86400))" +%d/%m/%y
}
xdotool key Tab
check "Tab goes on to the date field" expect_focus text Data
start_date=$(a11y text text Data)
check "the date field reads today's date ($start_date)" \
    test "$start_date" == "$today_before" -o "$start_date" == "$today_after"
if [[ "$start_date" =~ ^[0-9]{2}/[0-9]{2}/[0-9]{2}$ ]]; then
    # keys, the button they land on, and the date then, in days from the start
    steps=(
        "Tab space|Giorno dopo|1" "Tab space|Giorno prima|0" "space|Giorno prima|-1"
        "shift+Tab space|Giorno dopo|0" "space|Giorno dopo|1"
    )
    for step in "${steps[@]}"; do
        IFS='|' read -r keys button days <<<"$step"
        read -ra presses <<<"$keys"
        for press in "${presses[@]}"; do
            # Space must reach the button, not the field the focus is leaving.
            [[ "$press" == space ]] && { expect_focus "push button" "$button" || break; }
            xdotool key "$press"
        done
        want=$(shift_date "$start_date" "$days")
        check "${keys// /+} on \"$button\": the date reads $want" expect_text text Data "$want"
    done
fi
# Now tomorrow: a reminder confirmed for it waits, whatever the time of day.

# --- the check boxes with Tab and Space ---------------------------------------------------------

# From "Giorno dopo": Giorno prima, Ok, Esci, then "Suono.:"; from there Suono, ?, then "Programma:".
for box in "4|Suono.:" "3|Programma:"; do
    name=${box#*|}
    for ((i = 0; i < ${box%%|*}; i++)); do xdotool key Tab; done
    check "Tab reaches the check box \"$name\"" expect_focus "check box" "$name" || continue
    check "\"$name\" starts unticked" expect_state "check box" "$name" checked no
    xdotool key space
    check "Space ticks \"$name\"" expect_state "check box" "$name" checked yes
    xdotool key space
    check "Space again unticks \"$name\"" expect_state "check box" "$name" checked no
done

# --- the File menu ------------------------------------------------------------------------------

focus_before_menu=$(a11y focused)
xdotool key alt+f
check "Alt+F opens the File menu" expect_state "popup menu" "" showing yes
menu_items_shown() { state_is "menu item" About showing yes && state_is "menu item" Esci showing yes; }
check "the open menu shows About and Esci" wait_until 10 menu_items_shown || why
xdotool key Escape
check "Escape closes the menu" expect_state "popup menu" "" showing no
# The first Escape leaves the menu bar selected, as on Windows; the second gives the focus back.
xdotool key Escape
if [[ "$focus_before_menu" == *$'\t'* ]]; then
    check "a second Escape gives the focus back (${focus_before_menu/$'\t'/ })" \
        expect_focus "${focus_before_menu%%$'\t'*}" "${focus_before_menu#*$'\t'}"
fi

# --- Alt+O confirms, Alt+E exits ----------------------------------------------------------------

is_iconic() { [[ "$(wm_state "$wid")" == Iconic ]]; }
is_normal() { [[ "$(wm_state "$wid")" == Normal ]]; }
if text_is text "Ora di Avvio" "09.30" && text_is text Data "$(shift_date "$start_date" 1)"; then
    xdotool key alt+o
    check "Alt+O with 09.30 tomorrow folds the window (WM_STATE Iconic)" wait_until 20 is_iconic
else
    echo "# the time or the date is not as set above: Alt+O cannot be tried" >&2
    check "the fields are ready for Alt+O" false
fi

# Brought back by the window manager, the way a keyboard user would switch to it.
restored() { activate_window "$wid" 20 && wait_until 20 is_normal; }
check "the window can be restored and made active" restored
a11y dump >"$logs/tree-at-end.txt"
# shellcheck disable=SC2154 # lib.sh's tally
if ((_e2e_failed)); then
    screenshot "$logs/screen-at-end.png" || echo "# could not save the screenshot" >&2
fi
quit_by_esci pid 20

# --- the stored texts, kept as they were read ---------------------------------------------------

# A message with a tab, other control bytes and the five bytes Windows-1252 leaves unassigned, and a
# time that does not fill the mask: nothing of them is the program's to change, so a start and an Ok
# write them back byte for byte. The date is tomorrow's, so that this Ok does not fire.
tomorrow=$(shift_date "$(today)" 1)
ini_bytes() { # date time
    printf '[VIGLA]\r\nData=%s\r\nOra=%s\r\nMessaggio=a\tb\x81c\x9dd\x01e\x7ff\x8d\x8f\x90g\r\n' "$1" "$2"
}
ini_bytes "$tomorrow" 9.5 >VIGLA.INI
file_id() { stat -c '%i %y' VIGLA.INI 2>/dev/null; }
written() { [[ "$(file_id)" != "$1" ]]; }
ini_is() { cmp -s <(ini_bytes "$1" "$2") VIGLA.INI; }
ini_reported() { od -c VIGLA.INI | sed 's/^/# /' >&2; }

env "${preload[@]}" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 "$vigla" >"$logs/vigla-stored.log" 2>&1 &
pid=$!
wid=$(wait_for_window Vigla 20)
check "started again on the stored texts, a window titled Vigla maps" test -n "$wid" || give_up
check "it comes into the accessibility tree" a11y wait 20 || give_up
check "its window can be made the active one" activate_window "$wid" 20 || give_up
# Stored as is; shown, as the field's own form, with the blanks it lost.
check "the stored time that does not fill the mask reads as the field shows it" expect_text text "Ora di Avvio" _9._5
before=$(file_id)
xdotool key alt+o
check "Alt+O on the stored texts writes the settings file" wait_until 20 written "$before"
check "what was read is written back byte for byte" wait_until 20 ini_is "$tomorrow" 9.5 || ini_reported
check "the window folds (WM_STATE Iconic)" wait_until 20 is_iconic
check "the window can be restored and made active" restored

# --- typing and pasting over the whole of a stored time that does not fill the mask -------------

clip_holds() { [[ "$(xclip -selection clipboard -o 2>/dev/null)" == "$1" ]]; }
clip() { # TEXT: xclip holds TEXT as the clipboard
    [[ -n "$clip_pid" ]] && stop "$clip_pid"
    printf '%s' "$1" | xclip -quiet -selection clipboard -i >/dev/null 2>&1 &
    clip_pid=$!
    wait_until 20 clip_holds "$1"
}
# Clicked again while the focus does not come: a window that has just come back holds its input.
click_once() { # role name
    local xy
    xy=$(a11y center "$1" "$2") || return 1
    # shellcheck disable=SC2086 # "X Y"
    xdotool mousemove $xy click 1
    wait_until 2 focus_is "$1" "$2"
}
check "xclip holds 0930" clip 0930
if check "a click gives the time field the focus" wait_until 20 click_once text "Ora di Avvio"; then
    # What is typed over the whole selection replaces the whole field: nothing of 9.5 is left.
    xdotool key ctrl+a 0 9
    check "Ctrl+A then 09 over the stored 9.5 reads 09.__" expect_text text "Ora di Avvio" 09.__
    xdotool key Escape
    check "Esc gives the stored 9.5 back" expect_text text "Ora di Avvio" _9._5
    xdotool key ctrl+a ctrl+v
    check "Ctrl+A Ctrl+V of 0930 over the stored 9.5 reads 09.30" expect_text text "Ora di Avvio" 09.30
fi

# --- edits through the accessibility interface, the mask's rules and Ok -------------------------

# settext ROLE NAME TEXT: EditableText.SetTextContents, as voice control sets a field.
settext() { a11y settext "$@" || why; }
for refused in "ab" "09.300" "9:30"; do
    settext text "Ora di Avvio" "$refused"
    check "SetTextContents(\"$refused\") on the time field is refused: it reads 09.30" expect_text text "Ora di Avvio" 09.30
done
settext text Data "xx/yy/zz"
check "SetTextContents(\"xx/yy/zz\") on the date field is refused" expect_text text Data "$tomorrow"
# The present minute with two hour digits, as the field holds it: due at the next tick.
due_date=$(today)
due_time=$(date -d "@$(now_s)" +%H.%M)
settext text Data "$due_date"
check "SetTextContents on the date field: it reads $due_date" expect_text text Data "$due_date"
settext text "Ora di Avvio" "$due_time"
check "SetTextContents on the time field: it reads $due_time" expect_text text "Ora di Avvio" "$due_time"
title_is() { [[ "$(window_title "$wid")" == "$1" ]]; }
before=$(file_id)
xdotool key alt+o
check "Alt+O after the edits writes the settings file" wait_until 20 written "$before"
check "the settings file holds the date and the time set through the accessibility interface" \
    wait_until 20 ini_is "$due_date" "$due_time" || ini_reported
check "the reminder armed for them fires: the title is back to Vigla" wait_until 20 title_is Vigla ||
    echo "# the title reads \"$(window_title "$wid")\"" >&2
check "the window is back (WM_STATE Normal)" wait_until 20 is_normal
activate_window "$wid" 20
quit_by_esci pid 20

# --- in GNOME's environment, a screen reader on -------------------------------------------------

# As Orca does when it starts: the session's org.a11y.Status says a screen reader is on, which is
# what switches Qt's bridge on (the launcher above already has the bus up, as GNOME's setting would).
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Set \
    string:org.a11y.Status string:ScreenReaderEnabled variant:boolean:true >/dev/null
env "${preload[@]}" XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_DESKTOP=gnome DESKTOP_SESSION=gnome "$vigla" \
    >"$logs/vigla-gnome.log" 2>&1 &
pid=$!
wid=$(wait_for_window Vigla 20)
check "GNOME: the window maps" test -n "$wid" || give_up
check "GNOME: the program comes into the accessibility tree" a11y wait 20 || why
a11y apps >"$logs/apps-gnome.txt"
sed 's/^/# on the bus: /' "$logs/apps-gnome.txt"
check "GNOME: the program is on the accessibility bus once" test "$(wc -l <"$logs/apps-gnome.txt")" -eq 1
# shellcheck disable=SC2016 # awk's own fields
check "GNOME: ... with its window" awk -F '\t' 'NR == 1 && $2 >= 1 { ok = 1 } END { exit !ok }' "$logs/apps-gnome.txt"
check "GNOME: Esci pressed through the tree" a11y press "push button" Esci || why
wait_exit "$pid" 20
ended=$?
[[ $ended != 124 ]] && pid=
check "GNOME: ... ends the program with status 0" test "$ended" -eq 0

finish
