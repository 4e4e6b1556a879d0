#!/usr/bin/env bash
# Times reading CSV against reading the native format, and natjoin against
# the CSV tools, on the echo and join2 workloads written as CSV files (a
# table a file, bare column names, no quoted field) by tocsv.py.
#
#   bench/csv.sh [RUNS]   after: cmake -S . -B build && cmake --build build
#
# For each workload, in turns, RUNS times over: natjoin on the native input
# and on the CSV files (the same report but for the header, checked once),
# then, with -S BUDGET (default 64M, env BUDGET), both again, to see that
# CSV input keeps to the budget as native input does. Prints the median
# wall time and peak memory (GNU /usr/bin/time) of each, and the median of
# the pairs' ratios CSV / native.
#
# On join2, the result alone as CSV (--to=csv) is also timed against the
# peers that are installed: Miller (`mlr --icsv --ocsv join`, from Debian's
# miller) and DuckDB (read_csv with every value as text, NATURAL JOIN,
# SELECT DISTINCT ... ORDER BY ALL, written as CSV), through Node.js and
# the npm package @duckdb/node-api found on NODE_PATH. SCALE multiplies the
# rows, as for generate.py.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
natjoin=${NATJOIN:-$here/../build/natjoin}
runs=${1:-5}
budget=${BUDGET:-64M}
data=$here/data
suffix=${SCALE:+-x$SCALE}
mkdir -p "$data"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

for workload in echo join2; do
  native=$data/$workload$suffix.txt
  [ -f "$native" ] || {
    python3 "$here/generate.py" "$scratch" 2026 "$workload"
    mv "$scratch/$workload.txt" "$native"
  }
  [ -d "$data/$workload$suffix.csv" ] || python3 "$here/tocsv.py" "$native" "$data/$workload$suffix.csv"
done

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# timed NAME COMMAND...: runs the command, appending "wall peak" to NAME.times.
timed() {
  local name=$1
  shift
  /usr/bin/time -f "%e %M" -o "$scratch/time" "$@" > /dev/null
  cat "$scratch/time" >> "$scratch/$name.times"
}

report() {  # report NAME...: medians of each, and of the ratio of the last to the first
  local first=$1
  for name in "$@"; do
    printf '%-22s %8s s %8.1f MiB\n' "$name" "$(cut -d' ' -f1 "$scratch/$name.times" | median)" \
      "$(cut -d' ' -f2 "$scratch/$name.times" | median | awk '{ print $1 / 1024 }')"
  done
  local last=${*: -1}
  paste -d' ' "$scratch/$first.times" "$scratch/$last.times" |
    awk '{ print $3 / $1 }' | median | xargs printf '%-22s %8.2f (median of the pairs)\n' "$last/$first"
}

duckdb_script=$scratch/duckdb.cjs
cat > "$duckdb_script" <<'EOF'
// node duckdb.cjs OUT IN...: the natural join of the CSV files, as DuckDB reads them.
const { DuckDBInstance } = require('@duckdb/node-api');
(async () => {
  const [out, ...inputs] = process.argv.slice(2);
  const db = await DuckDBInstance.create(':memory:');
  const c = await db.connect();
  const tables = inputs
    .map((f, k) => `read_csv('${f}', all_varchar = true) AS t${k}`)
    .join(' NATURAL JOIN ');
  await c.run(`COPY (SELECT DISTINCT * FROM ${tables} ORDER BY ALL) TO '${out}' (HEADER)`);
})();
EOF
peers=()
command -v mlr > /dev/null && peers+=(miller)
node -e "require('@duckdb/node-api')" 2> /dev/null && peers+=(duckdb)

for workload in echo join2; do
  native=$data/$workload$suffix.txt
  csvs=("$data/$workload$suffix.csv"/*.csv)
  "$natjoin" "$native" "$scratch/native.report"
  "$natjoin" --from=csv -o "$scratch/csv.report" "${csvs[@]}"
  if ! cmp -s <(tail -n +2 "$scratch/native.report") <(tail -n +2 "$scratch/csv.report"); then
    echo "$workload: the report of the CSV files differs from the native one" >&2
    exit 1
  fi
  for ((run = 0; run < runs; run++)); do
    timed native "$natjoin" "$native" "$scratch/out"
    timed csv "$natjoin" --from=csv -o "$scratch/out" "${csvs[@]}"
    timed "native-S$budget" "$natjoin" -S "$budget" "$native" "$scratch/out"
    timed "csv-S$budget" "$natjoin" -S "$budget" --from=csv -o "$scratch/out" "${csvs[@]}"
  done
  echo "== $workload$suffix"
  report native csv
  report "native-S$budget" "csv-S$budget"
  rm -f "$scratch"/*.times
done

[ ${#peers[@]} -gt 0 ] || exit 0
csvs=("$data/join2$suffix.csv"/*.csv)
for ((run = 0; run < runs; run++)); do
  timed natjoin-csv "$natjoin" --from=csv --to=csv -o "$scratch/out" "${csvs[@]}"
  for peer in "${peers[@]}"; do
    case $peer in
      miller) timed miller mlr --icsv --ocsv join -j id -f "${csvs[0]}" "${csvs[1]}" ;;
      duckdb) timed duckdb node "$duckdb_script" "$scratch/out" "${csvs[@]}" ;;
    esac
  done
done
echo "== join2$suffix as CSV, the result alone"
for peer in "${peers[@]}"; do report "$peer" natjoin-csv; done
