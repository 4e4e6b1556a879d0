#!/usr/bin/env bash
# The memory budget on shapes no workload of generate.py has: for each
# shape and each budget, natjoin's wall time and peak memory (GNU
# /usr/bin/time), after checking that the report is the one of the run
# without a budget. The shapes:
#   productjoin  t0(a) x t1(b) of 3,000 rows each, joined with u(a):
#                9,000,000 result rows
#   join2        the benchmark's join2 (500,000 rows a side, key first)
#   join2mid     the same with b's join column second, joined in parts
#   value        a 300 MB value in a table that is joined (-S 10M only)
#
#   bench/shapes.sh [BUDGET...]   after: cmake -S . -B build && cmake --build build
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
natjoin=${NATJOIN:-$here/../build/natjoin}
budgets=("${@:-1b 64K 1M 4M 10M}")
read -r -a budgets <<< "${budgets[*]}"
data=$here/data
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$data"

for name in join2 join2mid; do
  [ -f "$data/$name.txt" ] || python3 "$here/generate.py" "$data" 2026 "$name"
done
[ -f "$data/productjoin.txt" ] || python3 - "$data/productjoin.txt" <<'PY'
import sys
n = 3000
with open(sys.argv[1], "w") as f:
    f.write("j(t0, t1, u)\n")
    for name, column in (("t0", "a"), ("t1", "b"), ("u", "a")):
        f.write(f"{name}({column} int)\n" + "".join(f"{i}\n" for i in range(n)) + "\n")
PY
[ -f "$data/value.txt" ] || python3 - "$data/value.txt" <<'PY'
import sys
with open(sys.argv[1], "w") as f:
    f.write("j(a, c)\na(k int, x int)\n1, 1\n2, 2\n\nc(k int, v char(9))\n1, '")
    f.write("v" * (300 << 20))
    f.write("'\n2, 'w'\n\n")
PY

printf '%-12s %-8s %9s %9s\n' shape budget "wall s" "peak MiB"
run() {  # run SHAPE BUDGET
  local input=$data/$1.txt
  /usr/bin/time -f "%e %M" -o "$scratch/t" "$natjoin" -S "$2" "$input" "$scratch/out" 2>/dev/null
  cmp -s "$scratch/out" "$scratch/$1.report" || { echo "$1: the report with -S $2 differs" >&2; exit 1; }
  read -r wall peak < "$scratch/t"
  printf '%-12s %-8s %9s %9.1f\n' "$1" "$2" "$wall" "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')"
}
for shape in productjoin join2 join2mid; do
  "$natjoin" "$data/$shape.txt" "$scratch/$shape.report"
  for size in "${budgets[@]}"; do run "$shape" "$size"; done
done
"$natjoin" "$data/value.txt" "$scratch/value.report" 2>/dev/null
run value 10M
