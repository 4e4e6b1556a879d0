#!/usr/bin/env bash
# Times natjoin within a memory budget against natjoin without one: bench
# echo at 16 times its size, join2 at 4 times (two tables of 2,000,000
# rows), join2mid (the same with b's join column second), abc (a(k, v),
# b(j, k), c(j, w) of 1,000,000 rows each) and a 5,000 x 5,000 product,
# each run RUNS times (default 3) in
# turns, with -S SIZE (default 64M) and without. Prints the median wall
# time and peak memory (GNU /usr/bin/time) of each and their ratio, after
# checking once that both write the same report. Then echo at 4 times its
# size within -S 10M, on one thread and on the default threads, as a
# container with a small memory limit runs it.
#
#   bench/budget.sh [RUNS [SIZE]]   after: cmake -S . -B build && cmake --build build
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
natjoin=${NATJOIN:-$here/../build/natjoin}
runs=${1:-3} size=${2:-64M}
data=$here/data
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

input_for() {  # input_for WORKLOAD: makes it on first use, prints its path
  case $1 in
    echo) scale=16 ;;
    echo4) scale=4 ;;
    join2 | join2mid | abc) scale=4 ;;
    product5k) scale=1 ;;
  esac
  mkdir -p "$data/x$scale"
  local name=${1%4}
  [ -f "$data/x$scale/$name.txt" ] || SCALE=$scale python3 "$here/generate.py" "$data/x$scale" 2026 "$name"
  echo "$data/x$scale/$name.txt"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '%-10s %-10s %9s %9s\n' workload run "wall s" "peak MiB"
for workload in echo join2 join2mid abc product5k; do
  input=$(input_for "$workload")
  "$natjoin" "$input" "$scratch/memory.report"
  "$natjoin" -S "$size" "$input" "$scratch/budget.report"
  cmp -s "$scratch/memory.report" "$scratch/budget.report" ||
    { echo "$workload: the report with -S $size differs" >&2; exit 1; }
  rm -f "$scratch"/*.report
  for ((run = 0; run < runs; run++)); do
    /usr/bin/time -f "%e %M" -o "$scratch/t" "$natjoin" "$input" "$scratch/out"
    cat "$scratch/t" >> "$scratch/memory.times"
    /usr/bin/time -f "%e %M" -o "$scratch/t" "$natjoin" -S "$size" "$input" "$scratch/out"
    cat "$scratch/t" >> "$scratch/budget.times"
  done
  for kind in memory budget; do
    wall=$(cut -d' ' -f1 "$scratch/$kind.times" | median)
    peak=$(cut -d' ' -f2 "$scratch/$kind.times" | median)
    label=$([ $kind = budget ] && echo "-S $size" || echo "in memory")
    printf '%-10s %-10s %9s %9.1f\n' "$workload" "$label" "$wall" "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')"
  done
  rm -f "$scratch"/*.times
done

input=$(input_for echo4)
for ((run = 0; run < runs; run++)); do
  for threads in 1 default; do
    option=$([ $threads = default ] && echo "" || echo "--parallel=$threads")
    /usr/bin/time -f "%e %M" -o "$scratch/t" "$natjoin" $option -S 10M "$input" "$scratch/out"
    cat "$scratch/t" >> "$scratch/$threads.times"
  done
done
for threads in 1 default; do
  wall=$(cut -d' ' -f1 "$scratch/$threads.times" | median)
  peak=$(cut -d' ' -f2 "$scratch/$threads.times" | median)
  printf '%-10s %-10s %9s %9.1f\n' "echo x4" "-S 10M, $threads" "$wall" "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')"
done
