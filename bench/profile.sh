#!/usr/bin/env bash
# Where natjoin's time goes: samples a run with perf (cpu-clock, every
# thread, call graphs by frame pointer or DWARF as perf falls back) and
# prints the share of each symbol, kernel ones included, the largest
# first.
#
#   bench/profile.sh INPUT [NATJOIN-OPTION...]   after: cmake -S . -B build && cmake --build build
#
# For example, the big echo, its report to memory:
#   SCALE=12 python3 bench/generate.py /dev/shm/x12 2026 echo
#   bench/profile.sh /dev/shm/x12/echo.txt
# perf needs kernel.perf_event_paranoid at 1 or lower for kernel symbols
# (sysctl kernel.perf_event_paranoid=1).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
natjoin=${NATJOIN:-$here/../build/natjoin}
[ $# -ge 1 ] || { echo "usage: bench/profile.sh INPUT [NATJOIN-OPTION...]" >&2; exit 2; }
input=$1
shift
memory=/dev/shm
[ -d "$memory" ] && [ -w "$memory" ] || memory=${TMPDIR:-/tmp}
scratch=$(mktemp -d "$memory/natjoin-profile-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

perf record -q -e cpu-clock -F 2000 -o "$scratch/perf.data" -- \
  "$natjoin" "$@" "$input" "$scratch/report" 2>/dev/null
# Long template names are cut at 120 characters; perf pads each line with
# empty columns, which go too.
perf report -q -i "$scratch/perf.data" --stdio --no-children --sort symbol \
  --percent-limit 0.5 2>/dev/null |
  sed -E '/^$/d; s/[[:space:]]+-[[:space:]]+-[[:space:]]*$//' | cut -c1-120 | head -40
