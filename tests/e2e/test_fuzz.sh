#!/usr/bin/env bash
# The fuzz targets (reminder logic, settings file, mask rules): replays of the faults found before,
# then a bounded fuzzing run of each; see fuzz/run.sh. Needs no desktop: inside session.sh it only
# picks up VIGLA_ARTIFACTS. VIGLA_FUZZ_SECONDS bounds each target's run (default 30).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
exec bash "$root/fuzz/run.sh"
