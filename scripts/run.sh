#!/usr/bin/env bash
# Sets up what building and running need (not the tests'), builds the program alone and starts it
# (build/vigla) in the current directory. A build/ configured before, tests and all, stays so.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh" run
"$root/scripts/build.sh" "$root/build" -DVIGLA_TESTS=OFF -- vigla
exec "$root/build/vigla"
