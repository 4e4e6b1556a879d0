#!/usr/bin/env bash
# natjoin against what the machine cannot do faster, on files in memory (a
# tmpfs, /dev/shm where there is one):
#   echo   bench echo at 12 times its size (about 550 MB), against the I/O
#          floor: cp of the input plus cp of its report, both into the tmpfs
#   join2  bench join2 at 16 times its size (8,000,000 rows a side), against
#          LC_ALL=C sort -u of the same lines
# Each is run RUNS times (default 5) in turns with what it is set against.
# Prints the median wall time and peak memory (GNU /usr/bin/time) of each,
# the input's size, and the median of the pairs' ratios of natjoin's time to
# the other's.
#
#   bench/floor.sh [RUNS [WORKLOAD...]]   after: cmake -S . -B build && cmake --build build
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
natjoin=${NATJOIN:-$here/../build/natjoin}
runs=${1:-5}
shift || true
workloads=("${@:-echo join2}")
read -r -a workloads <<< "${workloads[*]}"
data=$here/data
memory=/dev/shm
[ -d "$memory" ] && [ -w "$memory" ] || memory=${TMPDIR:-/tmp}
scratch=$(mktemp -d "$memory/natjoin-floor-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
timed() {  # timed FILE COMMAND...: appends "wall peak-KiB" of the command to FILE
  /usr/bin/time -f "%e %M" -o "$scratch/t" "${@:2}" > /dev/null
  cat "$scratch/t" >> "$1"
}
mib() { awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; }

printf '%-7s %-22s %9s %9s\n' workload run "wall s" "peak MiB"
for workload in "${workloads[@]}"; do
  case $workload in
    echo) scale=12 ;;
    join2) scale=16 ;;
    *) echo "no such workload: $workload" >&2; exit 2 ;;
  esac
  mkdir -p "$data/x$scale"
  [ -f "$data/x$scale/$workload.txt" ] ||
    SCALE=$scale python3 "$here/generate.py" "$data/x$scale" 2026 "$workload"
  input=$scratch/$workload.txt
  cp "$data/x$scale/$workload.txt" "$input"
  "$natjoin" "$input" "$scratch/report"
  rm -f "$scratch"/*.times
  for ((run = 0; run < runs; run++)); do
    timed "$scratch/natjoin.times" "$natjoin" "$input" "$scratch/out"
    rm -f "$scratch/out"
    if [ "$workload" = echo ]; then
      # The floor: the input and the report copied, timed as one command.
      timed "$scratch/other.times" sh -c 'cp "$1" "$3/in.copy" && cp "$2" "$3/out.copy"' \
        floor "$input" "$scratch/report" "$scratch"
      rm -f "$scratch/in.copy" "$scratch/out.copy"
    else
      timed "$scratch/other.times" env LC_ALL=C sort -u -o "$scratch/out" "$input"
      rm -f "$scratch/out"
    fi
  done
  other=$([ "$workload" = echo ] && echo "floor (cp in, cp out)" || echo "LC_ALL=C sort -u")
  for kind in natjoin other; do
    label=$([ $kind = natjoin ] && echo natjoin || echo "$other")
    wall=$(cut -d' ' -f1 "$scratch/$kind.times" | median)
    peak=$(cut -d' ' -f2 "$scratch/$kind.times" | median)
    printf '%-7s %-22s %9s %9s\n' "$workload" "$label" "$wall" "$(mib "$peak")"
  done
  ratio=$(paste -d' ' "$scratch/natjoin.times" "$scratch/other.times" |
    awk '{ print $1 / $3 }' | median)
  printf '%-7s input %s MiB, report %s MiB; natjoin / %s: %s (median of %d pairs)\n' \
    "$workload" "$(mib $(($(stat -c %s "$input") / 1024)))" \
    "$(mib $(($(stat -c %s "$scratch/report") / 1024)))" "$other" "$ratio" "$runs"
  rm -f "$input" "$scratch/report"
done
