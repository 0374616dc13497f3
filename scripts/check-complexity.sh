#!/usr/bin/env bash
# No function of src/ is above clang-tidy's cognitive complexity threshold (25, the check's
# default): lists each one that is, and fails. A source clang-tidy cannot compile fails too.
# Usage: check-complexity.sh [BUILD_DIR]: a built tree (default build/), whose compile_commands.json
# gives each source's flags and whose generated headers (the form's, the moc's) the sources include.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
cd "$root" || exit 1
tidy=$(command -v clang-tidy-14 || command -v clang-tidy) || {
    echo "clang-tidy is not installed" >&2
    exit 1
}
[[ -f "$build/compile_commands.json" ]] || {
    echo "no compile_commands.json in $build: configure and build it first" >&2
    exit 1
}
mapfile -t files < <(git ls-files 'src/*.cpp')
((${#files[@]})) || { echo "no sources found" >&2; exit 1; }
# One clang-tidy a source, VIGLA_JOBS (default: every processor) at a time, each into a file of
# its own so that their reports do not interleave.
jobs=${VIGLA_JOBS:-$(nproc)}
outs=$(mktemp -d) || exit 1
trap 'rm -rf "$outs"' EXIT
export tidy build root outs
# shellcheck disable=SC2016 # the inner shell expands them
printf '%s\0' "${files[@]}" | xargs -0 -P "$jobs" -I{} bash -c '
    "$tidy" -p "$build" --quiet --checks="-*,readability-function-cognitive-complexity" \
        --header-filter="^$root/src/" "$1" >"$outs/${1//\//_}.out" 2>&1 || echo "$1" >>"$outs/failed"
' _ {}
out=$(cat "$outs"/*.out)
findings=$(grep -E 'warning:|error:' <<<"$out")
if [[ -n "$findings" ]]; then
    echo "$findings"
    echo "${#files[@]} sources checked: $(grep -c . <<<"$findings") findings"
    exit 1
fi
if [[ -s "$outs/failed" ]]; then
    echo "$out"
    echo "clang-tidy failed on: $(tr '\n' ' ' <"$outs/failed")"
    exit 1
fi
echo "${#files[@]} sources checked"
