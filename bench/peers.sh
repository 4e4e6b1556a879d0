#!/usr/bin/env bash
# The peers natjoin is measured against, shaped by hand for each workload of
# generate.py: peers.sh pipeline|sqlite WORKLOAD INPUT OUTPUT writes the same
# report natjoin writes for INPUT. They rely on what the generator makes:
# one table per block, rows "v, 'w', ..." with values of letters and digits.
set -euo pipefail
export LC_ALL=C
kind=$1 workload=$2 in=$3 out=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Splits INPUT into the header (tmp/header) and, per table, its schema line
# (tmp/N.schema) and its rows without blanks (tmp/N.rows).
awk -v dir="$tmp" '
  NR == 1 { gsub(/[ \t]/, ""); print > (dir "/header"); next }
  /^$/ { inblock = 0; next }
  !inblock { n++; print > (dir "/" n ".schema"); inblock = 1; next }
  { gsub(/, /, ","); print > (dir "/" n ".rows") }
' "$in"

block() {  # block SCHEMA-FILE ROWS-FILE
  cat "$1" "$2"
  echo
}

pipeline() {
  for f in "$tmp"/*.rows; do sort -u "$f" -o "$f"; done
  case $workload in
    echo|lowcard|distinct|longprefix|wide)
      cp "$tmp/1.rows" "$tmp/result"
      cp "$tmp/1.schema" "$tmp/result.schema" ;;
    skew)
      join -t, "$tmp/1.rows" "$tmp/2.rows" | sort -u > "$tmp/result"
      echo "result(k int, s char(8), n int)" > "$tmp/result.schema" ;;
    path)
      # Table i links its second column to the first column of table i+1:
      # join the rows so far on their last field, then put that field back
      # in its place.
      count=$(ls "$tmp"/*.rows | wc -l)
      cp "$tmp/1.rows" "$tmp/acc"
      for ((i = 2; i <= count; i++)); do
        join -t, -1 "$i" -2 1 <(sort -t, -k"$i,$i" "$tmp/acc") <(sort -t, -k1,1 "$tmp/$i.rows") |
          awk -F, -v OFS=, '{ k = $1; for (j = 1; j < NF - 1; j++) $j = $(j + 1); $(NF - 1) = k; print }' \
          > "$tmp/next"
        mv "$tmp/next" "$tmp/acc"
      done
      sort -u "$tmp/acc" > "$tmp/result"
      { printf 'result('
        for ((i = 0; i <= count; i++)); do printf '%sk%d int' "$([ $i -gt 0 ] && echo ', ')" "$i"; done
        echo ')'; } > "$tmp/result.schema" ;;
    join2)
      join -t, "$tmp/1.rows" "$tmp/2.rows" | sort -u > "$tmp/result"
      echo "result(id int, name char(12), n int, tag char(8), m int)" > "$tmp/result.schema" ;;
    chain3)
      sort -t, -k1,1 "$tmp/3.rows" | join -t, - <(sort -t, -k1,1 "$tmp/1.rows") |
        sort -t, -k2,2 | join -t, -1 2 - <(sort -t, -k1,1 "$tmp/2.rows") |
        awk -F, -v OFS=, '{ print $2, $3, $1, $4 }' | sort -u > "$tmp/result"
      echo "result(x int, p char(10), y int, q char(10))" > "$tmp/result.schema" ;;
    product)
      # Both tables are sorted and free of duplicates, so their product taken
      # in nested order is too.
      awk 'NR == FNR { b[++n] = $0; next } { for (i = 1; i <= n; i++) print $0 "," b[i] }' \
        "$tmp/2.rows" "$tmp/1.rows" > "$tmp/result"
      echo "result(x int, s char(8), y int, t char(8))" > "$tmp/result.schema" ;;
  esac
  {
    cat "$tmp/header"; echo
    for ((n = 1; n <= $(ls "$tmp"/*.rows | wc -l); n++)); do
      block "$tmp/$n.schema" "$tmp/$n.rows"
    done
    block "$tmp/result.schema" "$tmp/result"
  } > "$out"
}

# One SQL statement that prints a table's block: its schema line, its rows
# distinct and in byte order, an empty line.
sqlblock() {  # sqlblock SCHEMA-LINE SELECT-EXPRESSION FROM-CLAUSE
  printf "SELECT '%s';\nSELECT DISTINCT %s AS line FROM %s ORDER BY line;\nSELECT '';\n" "$1" "$2" "$3"
}

sqlite() {
  {
    echo ".mode list"
    echo "SELECT '$(cat "$tmp/header")'; SELECT '';"
    for s in "$tmp"/*.schema; do
      n=$(basename "$s" .schema)
      schema=$(cat "$s")
      cols=$(sed 's/^[^(]*(//; s/)$//' <<< "$schema")
      names=$(sed -E 's/ (int|char\([0-9]+\))//g' <<< "$cols")
      echo "CREATE TABLE t$n($names);"
      echo ".mode csv"
      sed "s/'//g" "$tmp/$n.rows" > "$tmp/$n.csv"
      echo ".import $tmp/$n.csv t$n"
      echo ".mode list"
      expr=$(sed -E "s/([a-z]+) char\([0-9]+\)/'''' || \1 || ''''/g; s/ int//g; s/, / || ',' || /g" <<< "$cols")
      sqlblock "$schema" "$expr" "t$n"
    done
    case $workload in
      echo) sqlblock "$(cat "$tmp/1.schema")" \
              "id || ',''' || name || ''',' || n || ',''' || tag || ''''" "t1" ;;
      join2) sqlblock "result(id int, name char(12), n int, tag char(8), m int)" \
              "t1.id || ',''' || name || ''',' || n || ',''' || tag || ''',' || m" \
              "t1 JOIN t2 ON t1.id = t2.id" ;;
      chain3) sqlblock "result(x int, p char(10), y int, q char(10))" \
              "t1.x || ',''' || p || ''',' || t2.y || ',''' || q || ''''" \
              "t3 JOIN t1 ON t1.x = t3.x JOIN t2 ON t2.y = t3.y" ;;
      product) sqlblock "result(x int, s char(8), y int, t char(8))" \
              "x || ',''' || s || ''',' || y || ',''' || t || ''''" "t1, t2" ;;
    esac
  } > "$tmp/script.sql"
  sqlite3 < "$tmp/script.sql" > "$out"
}

"$kind"
