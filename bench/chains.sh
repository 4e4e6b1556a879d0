#!/usr/bin/env bash
# Times chains of many one-row tables at 50,000 and at 200,000 tables, in
# turns, RUNS times each (default 5): a star, a path, tables joined to a
# hundred hubs and a mix of the three (generate.py). Prints each size's
# median wall time and peak memory (GNU /usr/bin/time) and the median of
# the ratios of the pairs' times, which stays near 4 where the work grows
# with the tables and no faster.
#
#   bench/chains.sh [RUNS [SHAPE...]]   after: cmake -S . -B build && cmake --build build
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
natjoin=${NATJOIN:-$here/../build/natjoin}
runs=${1:-5}
shift || true
shapes=("$@")
[ ${#shapes[@]} -gt 0 ] || shapes=(star paths hubs mix)
data=$here/data
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '%-6s %-8s %9s %9s %7s\n' shape tables "wall s" "peak MiB" ratio
for shape in "${shapes[@]}"; do
  for scale in 1 4; do
    mkdir -p "$data/x$scale"
    [ -f "$data/x$scale/$shape.txt" ] ||
      SCALE=$scale python3 "$here/generate.py" "$data/x$scale" 2026 "$shape"
  done
  for ((run = 0; run < runs; run++)); do
    for scale in 1 4; do
      /usr/bin/time -f "%e %M" -o "$scratch/t" "$natjoin" "$data/x$scale/$shape.txt" "$scratch/out"
      cat "$scratch/t" >> "$scratch/$scale.times"
    done
    paste -d' ' <(tail -n 1 "$scratch/1.times") <(tail -n 1 "$scratch/4.times") |
      awk '{ printf "%.2f\n", $3 / $1 }' >> "$scratch/ratios"
  done
  for scale in 1 4; do
    wall=$(cut -d' ' -f1 "$scratch/$scale.times" | median)
    peak=$(cut -d' ' -f2 "$scratch/$scale.times" | median)
    ratio=$([ $scale = 4 ] && median < "$scratch/ratios" || echo "")
    printf '%-6s %-8s %9s %9.1f %7s\n' "$shape" $((50000 * scale)) "$wall" \
      "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')" "$ratio"
  done
  rm -f "$scratch"/*.times "$scratch/ratios"
done
