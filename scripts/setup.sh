#!/usr/bin/env bash
# Usage: setup.sh [run|test] (default test). Installs whatever is missing of scripts/packages.txt:
# its [run] section, what building and running the program need, or with test that and its [test]
# section, what the tests need. A machine that has them all installs nothing.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mode=${1:-test}
[[ "$mode" == run || "$mode" == test ]] || { echo "usage: $0 [run|test]" >&2; exit 2; }

# packages MODE: the names of the sections MODE needs.
packages() {
    local section='' line
    while read -r line; do
        case "$line" in
        '' | \#*) ;;
        '['*']') section=${line:1:-1} ;;
        *) [[ "$section" == run || ("$1" == test && "$section" == test) ]] && echo "$line" ;;
        esac
    done <"$here/packages.txt"
}

missing=()
while read -r pkg; do
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done < <(packages "$mode")

if ((${#missing[@]})); then
    echo "setup: installing ${missing[*]}"
    sudo=()
    if [[ $(id -u) -ne 0 ]]; then
        command -v sudo >/dev/null || { echo "setup: run as root or install sudo" >&2; exit 1; }
        sudo=(sudo)
    fi
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=120 update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=120 install -y -qq "${missing[@]}"
fi
