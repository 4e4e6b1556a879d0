#!/usr/bin/env bash
# Times natjoin against its peers on workloads of generate.py and prints,
# per workload and command, the median wall time and peak memory of RUNS runs
# (default 5), and natjoin's ratio to each peer. The commands take turns,
# natjoin first, so that a drift of the machine's speed hits all of them
# alike. Each peer's report is checked once against natjoin's.
#
#   bench/run.sh [RUNS [WORKLOAD...]]   after: cmake -S . -B build && cmake --build build
#
# Without WORKLOADs, the four first ones. sqlite3 takes part in those four;
# the others have the pipeline alone. NATJOIN_ARGS adds options to natjoin.
#
# Needs python3, sqlite3 and GNU time (/usr/bin/time). Set NATJOIN to time
# another build of the program.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
natjoin=${NATJOIN:-$here/../build/natjoin}
runs=${1:-5}
data=$here/data
shift || true
workloads=("$@")
[ ${#workloads[@]} -gt 0 ] || workloads=(echo join2 chain3 product)
mkdir -p "$data"
for workload in "${workloads[@]}"; do
  [ -f "$data/$workload.txt" ] || python3 "$here/generate.py" "$data" 2026 "$workload"
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

command_for() {  # command_for NAME WORKLOAD OUTPUT
  case $1 in
    natjoin) echo "$natjoin ${NATJOIN_ARGS:-} $data/$2.txt $3" ;;
    *) echo "$here/peers.sh $1 $2 $data/$2.txt $3" ;;
  esac
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '%-10s %-9s %9s %9s %9s\n' workload command "wall s" "peak MiB" "natjoin/"
for workload in "${workloads[@]}"; do
  case $workload in
    echo|join2|chain3|product) names=(natjoin pipeline sqlite) ;;
    *) names=(natjoin pipeline) ;;
  esac
  for name in "${names[@]}"; do
    $(command_for "$name" "$workload" "$scratch/$name.report")
  done
  for name in "${names[@]:1}"; do
    if ! cmp -s "$scratch/natjoin.report" "$scratch/$name.report"; then
      echo "$workload: the $name report differs from natjoin's" >&2
      exit 1
    fi
  done
  for ((run = 0; run < runs; run++)); do
    for name in "${names[@]}"; do
      /usr/bin/time -f "%e %M" -o "$scratch/$name.time" \
        $(command_for "$name" "$workload" "$scratch/out") > /dev/null
      cat "$scratch/$name.time" >> "$scratch/$name.times"
    done
  done
  base=$(cut -d' ' -f1 "$scratch/natjoin.times" | median)
  for name in "${names[@]}"; do
    wall=$(cut -d' ' -f1 "$scratch/$name.times" | median)
    peak=$(cut -d' ' -f2 "$scratch/$name.times" | median)
    ratio=$(awk -v a="$base" -v b="$wall" 'BEGIN { printf "%.2f", a / b }')
    [ "$name" = natjoin ] && ratio=""
    printf '%-10s %-9s %9s %9.1f %9s\n' "$workload" "$name" "$wall" "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')" "$ratio"
    rm -f "$scratch/$name.times"
  done
done
