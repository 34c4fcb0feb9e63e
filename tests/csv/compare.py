#!/usr/bin/env python3
"""Reads CSV files with the program's reader (csv-dump) and with Python's csv
module, an RFC 4180 reader as spreadsheets are, and reports every file they
read differently. Both are compared up to the first record either refuses.
Where the program is stricter on purpose it refuses a record Python reads:
a quote inside a field that does not start with one (Python keeps it as
text) and a NUL (no text of a table holds one); those are counted, not
reported. Exit status 1 when any other difference is found.

    compare.py CSV_DUMP [--mutations N] [--seed S] FILE_OR_FOLDER...
"""
import argparse
import csv
import io
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mutate  # noqa: E402

STRICTER = {
    "a quote inside a field that does not start with one": lambda row: any('"' in field for field in row),
    "a NUL character, which no text holds": lambda row: any("\x00" in field for field in row),
}


def python_records(data: bytes):
    """(line, fields) pairs up to the first error, and the error's record index or None."""
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    reader = csv.reader(io.StringIO(data.decode("latin-1"), newline=""), strict=True)
    records = []
    while True:
        before = reader.line_num
        try:
            row = next(reader)
        except StopIteration:
            return records, None
        except csv.Error:
            return records, len(records)
        if row:
            records.append((before + 1, row))


def program_records(dump: str, path: str):
    output = subprocess.run([dump, path], check=True, capture_output=True).stdout.decode()
    records = []
    for line in output.splitlines():
        record = json.loads(line)
        records.append((record["line"], record.get("fields"), record.get("problem")))
    return records


def compare(dump: str, path: str):
    """None when the readers agree, "stricter" when only the program's refusals differ, else the difference."""
    data = open(path, "rb").read()
    theirs, error = python_records(data)
    ours = program_records(dump, path)
    for index, (line, fields, problem) in enumerate(ours):
        if problem is not None:
            if index == error:
                return None
            if index < len(theirs) and problem in STRICTER and STRICTER[problem](theirs[index][1]):
                return "stricter"
            return "record %d: the program refuses it (%s); Python reads %r" % (
                index + 1, problem, theirs[index] if index < len(theirs) else ("an error" if index == error else "nothing"))
        if index == error:
            return "record %d: Python refuses it; the program reads line %d %r" % (index + 1, line, fields)
        if index >= len(theirs):
            return "record %d: only the program reads one (line %d %r)" % (index + 1, line, fields)
        if (line, fields) != theirs[index]:
            return "record %d: the program reads line %d %r, Python line %d %r" % (index + 1, line, fields, *theirs[index])
    if error is not None and error == len(ours):
        return "record %d: Python refuses it; the program reads no more" % (error + 1)
    if len(theirs) > len(ours):
        return "record %d: only Python reads one (line %d %r)" % (len(ours) + 1, *theirs[len(ours)])
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("dump")
    parser.add_argument("--mutations", type=int, default=0, help="also compare this many mutations of the files")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("paths", nargs="+")
    options = parser.parse_args()
    files = []
    for path in options.paths:
        if os.path.isdir(path):
            files += sorted(os.path.join(path, name) for name in os.listdir(path))
        else:
            files.append(path)
    with tempfile.TemporaryDirectory() as folder:
        if options.mutations:
            files += mutate.write_mutations(folder, files, options.mutations, options.seed)
        stricter = 0
        differences = 0
        for path in files:
            outcome = compare(options.dump, path)
            if outcome == "stricter":
                stricter += 1
            elif outcome:
                differences += 1
                print("%s: %s\n  %r" % (os.path.basename(path), outcome, open(path, "rb").read()[:200]))
        print("%d files: %d read alike, %d refused by the program alone on purpose, %d read differently"
              % (len(files), len(files) - stricter - differences, stricter, differences))
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
