#!/usr/bin/env bash
# Sets up, builds and starts the program (build/vigla) in the current directory.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build" -- vigla
exec "$root/build/vigla"
