#!/usr/bin/env python3
"""Writes the benchmark workloads into a directory, one NAME.txt each:
generate.py DIR [SEED [NAME...]], all of them when no NAME is given. The
output depends only on the seed."""

import os
import random
import string
import sys

ALNUM = string.ascii_letters + string.digits


def word(rng, n):
    return "".join(rng.choice(ALNUM) for _ in range(n))


def block(schema, rows):
    return schema + "\n" + "".join(", ".join(r) + "\n" for r in rows) + "\n"


def q(value):
    return "'" + value + "'"


# Sizes scale with the environment variable SCALE (default 1).
SCALE = int(os.environ.get("SCALE", "1"))


def echo(rng):
    unique = [(str(rng.randrange(10**9)), q(word(rng, 12)), str(rng.randrange(10**6)),
               q(word(rng, 8))) for _ in range(700_000 * SCALE)]
    rows = unique + [rng.choice(unique) for _ in range(300_000 * SCALE)]
    rng.shuffle(rows)
    return "bench(t)\n" + block("t(id int, name char(12), n int, tag char(8))", rows)


def join2(rng):
    n = 500_000 * SCALE
    ids = list(range(n))
    rng.shuffle(ids)
    a = [(str(i), q(word(rng, 12)), str(rng.randrange(10**6))) for i in ids]
    b = [(str(rng.randrange(n)), q(word(rng, 8)), str(rng.randrange(10**6)))
         for _ in range(n)]
    return ("bench(a, b)\n" + block("a(id int, name char(12), n int)", a) +
            block("b(id int, tag char(8), m int)", b))


def join2mid(rng):
    # join2 with b's join column second: no table order serves the join.
    text = join2(rng)
    head, b = text.split("b(id int, tag char(8), m int)\n")
    rows = [line.split(", ") for line in b.split("\n") if line]
    return head + block("b(tag char(8), id int, m int)", [(r[1], r[0], r[2]) for r in rows])


def abc(rng):
    # a(k, v), b(j, k), c(j, w): joined a class at a time, k then j.
    n = 250_000 * SCALE
    a = [(str(rng.randrange(n)), str(rng.randrange(10**9))) for _ in range(n)]
    b = [(str(rng.randrange(n)), str(rng.randrange(n))) for _ in range(n)]
    c = [(str(rng.randrange(n)), str(rng.randrange(10**9))) for _ in range(n)]
    return ("abc(a, b, c)\n" + block("a(k int, v int)", a) + block("b(j int, k int)", b) +
            block("c(j int, w int)", c))


def chain3(rng):
    # Each x and y value appears 10 times in its table, so each of the
    # 1,000 rows of c matches 10 x 10 pairs: about 100,000 result rows.
    a = [(str(rng.randrange(30_000)), q(word(rng, 10))) for _ in range(300_000)]
    b = [(str(rng.randrange(30_000)), q(word(rng, 10))) for _ in range(300_000)]
    c = [(str(rng.randrange(30_000)), str(rng.randrange(30_000))) for _ in range(1_000)]
    return ("bench(a, b, c)\n" + block("a(x int, p char(10))", a) +
            block("b(y int, q char(10))", b) + block("c(x int, y int)", c))


def product(rng, n=2_000):
    a = [(str(rng.randrange(10**6)), q(word(rng, 8))) for _ in range(n)]
    b = [(str(rng.randrange(10**6)), q(word(rng, 8))) for _ in range(n)]
    return ("bench(a, b)\n" + block("a(x int, s char(8))", a) +
            block("b(y int, t char(8))", b))


def product5k(rng):
    # 5,000 x 5,000: 25,000,000 result rows.
    return product(rng, 5_000)


def lowcard(rng, distinct=False):
    # 4,000,000 rows whose first column takes 16 values (a department, say),
    # or, for `distinct`, a different value in every row.
    depts = [word(rng, 6) for _ in range(16)]
    rows = []
    for i in range(4_000_000):
        first = f"{i:07d}{rng.randrange(100)}" if distinct else rng.choice(depts)
        rows.append((q(first), str(rng.randrange(10**9)), q(f"{rng.randrange(10**6):06d}")))
    rng.shuffle(rows)
    return "bench(t)\n" + block("t(dept char(9), id int, code char(6))", rows)


def distinct(rng):
    return lowcard(rng, distinct=True)


def longprefix(rng):
    # 200,000 rows of a 1,000-byte value that differ only in their last
    # bytes (a shared path or URL prefix).
    base = word(rng, 994)
    rows = [(q(base + f"{rng.randrange(10**6):06d}"), str(i)) for i in range(200_000)]
    return "bench(t)\n" + block("t(path char(1000), n int)", rows)


def skew(rng):
    # Two tables joined on one column, each with 10% of its rows on one key:
    # key 7 in b, the smaller table, which the join indexes, key 8 in a,
    # which probes it. Every other key is spread evenly.
    def key(hot, n):
        return str(hot) if rng.random() < 0.1 else str(rng.randrange(n))
    a = [(key(8, 500_000), q(word(rng, 8))) for _ in range(500_000)]
    b = [(key(7, 500_000), str(rng.randrange(10**6))) for _ in range(50_000)]
    return ("bench(a, b)\n" + block("a(k int, s char(8))", a) +
            block("b(k int, n int)", b))


def wide(rng):
    # 200,000 rows of 50 columns.
    columns = ", ".join(f"c{j} int" for j in range(50))
    rows = [tuple(str(rng.randrange(1000)) for _ in range(50)) for _ in range(200_000)]
    return "bench(t)\n" + block(f"t({columns})", rows)


def path(rng):
    # 1,000 tables, table i linked to table i+1 by a shared column; each of
    # 100 rows, each value matching one row of the next table.
    tables = []
    for i in range(1000):
        rows = [(str(v), str(v)) for v in range(100)]
        rng.shuffle(rows)
        tables.append(block(f"t{i}(k{i} int, k{i + 1} int)", rows))
    return "bench(" + ",".join(f"t{i}" for i in range(1000)) + ")\n" + "".join(tables)


def onerow(shape, n):
    # n one-row tables chained by shape: a star (all share x), a path (each
    # shares a column with the next), hubs (each joins one of a hundred by
    # its column) or a mix (a third of each).
    def schema(kind, i):
        if kind == "star":
            return f"t{i}(x int, s{i} int)\n1, {i}\n\n"
        if kind == "path":
            return f"t{i}(p{i} int, p{i + 1} int)\n1, 1\n\n"
        return f"t{i}(h{i % 100} int, q{i} int)\n1, {i}\n\n"
    kinds = ["star", "path", "hubs"]
    blocks = [schema(kinds[min(3 * i // n, 2)] if shape == "mix" else shape, i) for i in range(n)]
    return "chain(" + ",".join(f"t{i}" for i in range(n)) + ")\n" + "".join(blocks)


def many(shape):
    # 50,000 one-row tables times SCALE.
    return lambda rng: onerow(shape, 50_000 * SCALE)


WORKLOADS = {"echo": echo, "join2": join2, "join2mid": join2mid, "abc": abc,
             "chain3": chain3, "product": product,
             "product5k": product5k,
             "lowcard": lowcard, "distinct": distinct, "longprefix": longprefix,
             "skew": skew, "wide": wide, "path": path,
             "star": many("star"), "paths": many("path"), "hubs": many("hubs"),
             "mix": many("mix")}


def main():
    directory = sys.argv[1] if len(sys.argv) > 1 else "."
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 2026
    names = sys.argv[3:] or list(WORKLOADS)
    for name in names:
        with open(f"{directory}/{name}.txt", "w") as f:
            f.write(WORKLOADS[name](random.Random(f"{seed}-{name}")))


if __name__ == "__main__":
    main()
