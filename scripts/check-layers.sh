#!/usr/bin/env bash
# The layers' include rule: each room includes only from itself and the rooms below it.
#   src/reminder  the logic: the standard library and the system only, no Qt
#   src/mask      plain C++ rules: the standard library only
#   src/platform  the reminder, Qt; its Qt Core part (every file not listed as showing something) no
#                 widgets; its sound module (src/platform/sound) no Qt and nothing of the platform
#                 outside its folder
#   src/window    everything above but the entry
#   src/app       the entry's plain C++: the standard library only
# tests/support holds the platform's test helpers that the window's tests use too; they keep to the
# platform's rule.
# Tests obey the same rule as the room they test. What each target links is checked by
# cmake/Layers.cmake when the build is configured.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root" || exit 1

bad=0
refuse() { # pattern description files...
    local pattern=$1 what=$2 hits
    shift 2
    (($#)) || return 0
    hits=$(grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]($pattern)" "$@")
    if [[ -n "$hits" ]]; then
        echo "$what:"
        echo "$hits"
        bad=1
    fi
}
files() { git ls-files "$@" | grep -E '\.(h|cpp)$'; }

mapfile -t reminder < <(files src/reminder tests/reminder)
mapfile -t mask < <(files src/mask tests/mask)
mapfile -t app < <(files src/app tests/app)
mapfile -t platform < <(files src/platform tests/platform tests/support)
# The part of the platform that shows nothing: it must not need widgets.
gui='(Application|Boxes|OpenDialog|Reports|X11Word)\.|tst_(opendialog|application)|BoxAnswers'
mapfile -t platformCore < <(printf '%s\n' "${platform[@]}" | grep -vE "$gui")

refuse 'Q|qt|platform/|window/|mask/|app/' "the reminder logic includes Qt or a room above it" "${reminder[@]}"
refuse 'Q|qt|platform/|window/|reminder/|app/' "the mask rules include Qt or another room" "${mask[@]}"
refuse 'Q|qt|platform/|window/|reminder/|mask/' "the entry's options include Qt or another room" "${app[@]}"
refuse 'window/|app/|mask/' "the platform includes a room above it" "${platform[@]}"
refuse 'QtWidgets|QWidget|QApplication|QMessageBox|QDialog|QFileDialog|QAbstractButton|QPushButton|platform/(Application|Boxes|OpenDialog)\.h' \
    "the platform's Qt Core part needs widgets" "${platformCore[@]}"
mapfile -t sound < <(files src/platform/sound)
refuse 'Q|qt|platform/[A-Za-z]+\.h|window/|app/|mask/' "the sound module includes Qt or the rest of the platform" \
    "${sound[@]}"
mapfile -t window < <(files src/window tests/window)
refuse 'app/' "the window includes the entry" "${window[@]}"

((bad)) || echo "every include keeps to its layer"
exit "$bad"
