#!/usr/bin/env python3
"""Writes mutations of CSV files: the bytes that steer a CSV reader (quotes,
CR, LF, CRLF, commas, byte order marks, NULs) put in, taken out and swapped
at random places. The same seed gives the same files.

    mutate.py --seed 1 --count 500 OUT_FOLDER SEED_FILE...
"""
import argparse
import os
import random

PIECES = [b'"', b'""', b",", b"\r", b"\n", b"\r\n", b"\xef\xbb\xbf", b"\x00", b"a", b" ", b'","', b'"\r\n"']


def mutate(data: bytes, rng: random.Random) -> bytes:
    data = bytearray(data)
    for _ in range(rng.randint(1, 4)):
        at = rng.randint(0, len(data))
        operation = rng.randrange(4)
        if operation == 0 or not data:
            data[at:at] = rng.choice(PIECES)
        elif operation == 1:
            del data[at:at + rng.randint(1, 3)]
        elif operation == 2:
            data[at:at + 1] = rng.choice(PIECES)
        else:
            end = min(len(data), at + rng.randint(1, 8))
            data[at:at] = data[at:end]
    return bytes(data)


def write_mutations(out: str, seeds: list, count: int, seed: int) -> list:
    rng = random.Random(seed)
    sources = [open(path, "rb").read() for path in seeds]
    paths = []
    os.makedirs(out, exist_ok=True)
    for number in range(count):
        path = os.path.join(out, "mutation-%05d.csv" % number)
        with open(path, "wb") as file:
            file.write(mutate(rng.choice(sources), rng))
        paths.append(path)
    return paths


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--count", type=int, default=500)
    parser.add_argument("out")
    parser.add_argument("seeds", nargs="+")
    options = parser.parse_args()
    write_mutations(options.out, options.seeds, options.count, options.seed)


if __name__ == "__main__":
    main()
