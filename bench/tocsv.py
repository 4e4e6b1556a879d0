#!/usr/bin/env python3
"""Writes the tables of a native input as CSV files, a table a file:
tocsv.py INPUT DIR [csv|tsv]. Each file is DIR/NAME.csv (or .tsv), its
first row the bare column names, whose types natjoin infers from the
values: the same types as the schema line's for the benchmark's tables. Values are split as natjoin splits a
row line; the benchmark's values hold no comma, quote, tab or line break,
so no field is quoted."""

import os
import re
import sys


def tables(text):
    lines = text.split("\n")
    # The header is the first line of the benchmark's inputs.
    i = 1
    while i < len(lines):
        if not lines[i].strip():
            i += 1
            continue
        schema = lines[i]
        name, columns = schema.split("(", 1)
        columns = [c.split(" ")[0] for c in columns.rsplit(")", 1)[0].split(", ")]
        rows = []
        i += 1
        while i < len(lines) and lines[i] != "":
            rows.append([v for v in re.split("[', ]", lines[i]) if v])
            i += 1
        yield name.strip(), columns, rows


def main():
    source, directory = sys.argv[1], sys.argv[2]
    form = sys.argv[3] if len(sys.argv) > 3 else "csv"
    separator = "," if form == "csv" else "\t"
    os.makedirs(directory, exist_ok=True)
    with open(source) as f:
        text = f.read()
    for name, columns, rows in tables(text):
        with open(os.path.join(directory, name + "." + form), "w") as out:
            out.write(separator.join(columns) + "\n")
            out.writelines(separator.join(r) + "\n" for r in rows)


if __name__ == "__main__":
    main()
