#!/usr/bin/env bash
# The measuring half of bench/run.sh, run inside tests/e2e/session.sh.
exec python3 "$(dirname "${BASH_SOURCE[0]}")/bench.py" "$@"
