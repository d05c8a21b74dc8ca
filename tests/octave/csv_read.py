#!/usr/bin/env python3
"""Reads a CSV file with Python's own csv module, independently of the
toolbox that wrote it, and prints its rows as JSON for the Octave tests
(read_csv_python.m): a list of rows, each a list of fields, each field the
hexadecimal form of its bytes, so that any text, also bytes that are not
UTF-8, comes back exactly. Exit status 1 with a message on stderr when the
file cannot be read or its rows differ in length."""
import csv
import json
import sys


def main(path):
    try:
        with open(path, newline="", encoding="utf-8", errors="surrogateescape") as f:
            rows = list(csv.reader(f, strict=True))
    except (OSError, csv.Error) as err:
        sys.stderr.write("csv_read: %s\n" % err)
        sys.exit(1)
    if rows and any(len(r) != len(rows[0]) for r in rows):
        sys.stderr.write("csv_read: rows of different lengths\n")
        sys.exit(1)
    json.dump([[field.encode("utf-8", "surrogateescape").hex() for field in row] for row in rows],
              sys.stdout)


if __name__ == "__main__":
    main(sys.argv[1])
