#!/usr/bin/env bash
# Sets up, builds and runs every test, through the presets of CMakePresets.json: the unit, widget
# and sound tests under the address and undefined-behaviour sanitizers (build-asan/); every test of
# the CI build (build-ci/, warnings as errors): unit, widget, sound, the end-to-end tests on real
# desktops, the fuzz targets and the house rules; and the whole tree built with clang
# (build-clang/), whose unit tests run too. The three trees build side by side, each into its log;
# the sanitizer and clang tests run side by side, then the CI tests, so that the command ends with
# ctest's own summary of them. The exit status is non-zero when any step failed. VIGLA_JOBS (default: every processor) bounds each build's and each run's jobs.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root" || exit 1
"$root/scripts/setup.sh" test || exit 1

jobs=${VIGLA_JOBS:-$(nproc)}
logs=$root/artifacts/test-command
mkdir -p "$logs"
status=0

# together STEP PRESET...: runs STEP for each preset at once, each into logs/PRESET-STEP.log;
# fails when any of them did.
together() {
    local step=$1 pids=() failed=0 i
    shift
    local presets=("$@")
    for i in "${!presets[@]}"; do
        "$step" "${presets[i]}" >"$logs/${presets[i]}-$step.log" 2>&1 &
        pids[i]=$!
    done
    for i in "${!presets[@]}"; do
        if ! wait "${pids[i]}"; then
            echo "== ${presets[i]}: $step failed, see $logs/${presets[i]}-$step.log" >&2
            failed=1
        fi
    done
    return "$failed"
}
# shellcheck disable=SC2317 # called through together
build() { cmake --preset "$1" && cmake --build --preset "$1" -j "$jobs"; }
# shellcheck disable=SC2317 # called through together
run() { ctest --preset "$1" -j "$jobs"; }

echo "== building asan, ci and clang"
together build asan ci clang || status=1
for preset in asan ci clang; do tail -n 3 "$logs/$preset-build.log" | sed "s/^/$preset: /"; done
# The sanitizer and clang runs first, side by side, then the CI run alone: its end-to-end tests
# start programs on real desktops, and under the others' load a window has been seen to take more
# than their 20 s to map.
echo "== testing asan and clang"
together run asan clang || status=1
for preset in asan clang; do
    echo "== $preset"
    cat "$logs/$preset-run.log"
done
echo "== ci"
run ci 2>&1 | tee "$logs/ci-run.log"
((PIPESTATUS[0] == 0)) || status=1
exit "$status"
