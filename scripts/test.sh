#!/usr/bin/env bash
# Sets up, builds and runs every test, through the presets of CMakePresets.json: first the unit,
# widget and sound tests under the address and undefined-behaviour sanitizers (build-asan/), then
# every test of the CI build (build-ci/, warnings as errors): unit, widget, sound, the end-to-end
# tests on real desktops, the fuzz targets and the house rules. Ends with ctest's own summary of that
# last run; the exit status is non-zero when either run failed.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root" || exit 1
"$root/scripts/setup.sh" test || exit 1

jobs=$(nproc)
status=0
run() { # preset
    echo "== $1"
    cmake --preset "$1" && cmake --build --preset "$1" -j "$jobs" && ctest --preset "$1" -j "$jobs"
}
run asan || status=1
run ci || status=1
exit "$status"
