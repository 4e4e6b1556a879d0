#!/usr/bin/env python3
"""Writes the benchmark workloads into a directory: echo.txt, join2.txt,
chain3.txt and product.txt. The output depends only on the seed."""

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


def echo(rng):
    unique = [(str(rng.randrange(10**9)), q(word(rng, 12)), str(rng.randrange(10**6)),
               q(word(rng, 8))) for _ in range(700_000)]
    rows = unique + [rng.choice(unique) for _ in range(300_000)]
    rng.shuffle(rows)
    return "bench(t)\n" + block("t(id int, name char(12), n int, tag char(8))", rows)


def join2(rng):
    ids = list(range(500_000))
    rng.shuffle(ids)
    a = [(str(i), q(word(rng, 12)), str(rng.randrange(10**6))) for i in ids]
    b = [(str(rng.randrange(500_000)), q(word(rng, 8)), str(rng.randrange(10**6)))
         for _ in range(500_000)]
    return ("bench(a, b)\n" + block("a(id int, name char(12), n int)", a) +
            block("b(id int, tag char(8), m int)", b))


def chain3(rng):
    # Each x and y value appears 10 times in its table, so each of the
    # 1,000 rows of c matches 10 x 10 pairs: about 100,000 result rows.
    a = [(str(rng.randrange(30_000)), q(word(rng, 10))) for _ in range(300_000)]
    b = [(str(rng.randrange(30_000)), q(word(rng, 10))) for _ in range(300_000)]
    c = [(str(rng.randrange(30_000)), str(rng.randrange(30_000))) for _ in range(1_000)]
    return ("bench(a, b, c)\n" + block("a(x int, p char(10))", a) +
            block("b(y int, q char(10))", b) + block("c(x int, y int)", c))


def product(rng):
    a = [(str(rng.randrange(10**6)), q(word(rng, 8))) for _ in range(2_000)]
    b = [(str(rng.randrange(10**6)), q(word(rng, 8))) for _ in range(2_000)]
    return ("bench(a, b)\n" + block("a(x int, s char(8))", a) +
            block("b(y int, t char(8))", b))


def main():
    directory = sys.argv[1] if len(sys.argv) > 1 else "."
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 2026
    for name, make in [("echo", echo), ("join2", join2), ("chain3", chain3), ("product", product)]:
        with open(f"{directory}/{name}.txt", "w") as f:
            f.write(make(random.Random(f"{seed}-{name}")))


if __name__ == "__main__":
    main()
