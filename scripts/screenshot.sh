#!/usr/bin/env bash
# Usage: screenshot.sh [FILE]
# Writes FILE (default docs/screenshot.png): the program's window as it first opens, with its
# openbox frame and caption, taken on a private desktop (tests/e2e/session.sh) in an empty directory.
# Builds nothing: run scripts/build.sh first. VIGLA_BIN overrides the program (default build/vigla).
# shellcheck disable=SC2317 # the functions run from traps and wait loops
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

if [[ "${1:-}" != --in-session ]]; then
    out=$(realpath -m "${1:-$root/docs/screenshot.png}")
    exec "$root/tests/e2e/session.sh" bash "$root/scripts/screenshot.sh" --in-session "$out"
fi
out=$2

source "$root/tests/e2e/lib.sh"
vigla=${VIGLA_BIN:-$root/build/vigla}
[[ -x "$vigla" ]] || {
    echo "screenshot: $vigla is not built (scripts/build.sh build)" >&2
    exit 1
}

work=$(mktemp -d "${TMPDIR:-/tmp}/vigla-shot.XXXXXX")
pid=
cleanup() {
    [[ -n "$pid" ]] && kill "$pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/cwd"
cd "$work/cwd" || exit 1

QT_QPA_PLATFORM=xcb "$vigla" >"$VIGLA_ARTIFACTS/screenshot.log" 2>&1 &
pid=$!
wid=$(wait_for_window Vigla 10) || exit 1
activate_window "$wid" 10 || exit 1

# A window maps before it has painted all of itself, and the status panel fills in only at the
# clock's first tick, a second later: from 1.5 s on, wait until two grabs in a row agree.
not_before=$((${EPOCHREALTIME//[!0-9]/} + 1500000))
grab() {
    local geometry
    geometry=$(window_geometry "$(frame_window "$wid")") || return 1
    import -window root -crop "$geometry" +repage "ppm:$1"
}
settled() {
    grab "$work/b.ppm" || return 1
    if ((${EPOCHREALTIME//[!0-9]/} >= not_before)) && cmp -s "$work/a.ppm" "$work/b.ppm"; then
        return 0
    fi
    mv "$work/b.ppm" "$work/a.ppm"
    return 1
}
grab "$work/a.ppm" || exit 1
if ! wait_until 10 settled; then
    echo "screenshot: the window kept changing for 10 s; keeping the last picture" >&2
fi

mkdir -p "$(dirname "$out")"
# No time stamps in the file, so that an unchanged window makes an unchanged file.
convert "$work/a.ppm" -strip -define png:exclude-chunks=date,time "png:$out" || exit 1
echo "screenshot: wrote $out ($(identify -format '%wx%h' "$out"))"

xdotool key alt+e
wait_exit "$pid" 10 && pid=
exit 0
