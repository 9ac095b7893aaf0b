#!/usr/bin/env python3
"""Checks what a load run left behind against the pages the client saw.

Every id the client got a complete page for must have exactly one row, one
line in the appended file, one spooled mail, and no id may appear twice
anywhere. Requests still running when the client stopped may have been cut
off by the server; they are counted, not failed. Every line of the appended
file and of the log must be whole (never two processes' text in one line).
Usage: check.py WORK_DIR
"""
import collections
import glob
import os
import re
import sqlite3
import struct
import sys

work = sys.argv[1]
problems = []

served, failed = set(), []
for name in glob.glob(os.path.join(work, "served-*.txt")):
    with open(name, encoding="latin-1") as f:
        for line in f:
            line = line.strip()
            if line.startswith("FAILED"):
                failed.append(line)
            elif line:
                served.add(line)
if failed:
    problems.append(f"{len(failed)} requests got no complete page, e.g. {failed[0][:200]!r}")

# Rows.
db = sqlite3.connect(os.path.join(work, "home", "load.db"))
rows = collections.Counter(tag for (tag,) in db.execute("SELECT tag FROM hits"))

# Lines of the appended file.
line_shape = re.compile(r"^line id=(t\d+n\d+) payload=(x{200})$")
lines = collections.Counter()
with open(os.path.join(work, "home", "data", "lines.txt"), encoding="latin-1") as f:
    for number, line in enumerate(f, 1):
        match = line_shape.match(line.rstrip("\n"))
        if not match or not line.endswith("\n"):
            problems.append(f"lines.txt line {number} is not whole: {line[:120]!r}")
            continue
        lines[match.group(1)] += 1

# Spooled mail: six length-prefixed fields, then the body.
def spool_fields(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, at = [], 0
    for _ in range(6):
        if at + 4 > len(data):
            return None, None
        (length,) = struct.unpack_from("<I", data, at)
        at += 4
        if at + length > len(data):
            return None, None
        fields.append(data[at:at + length].decode("latin-1"))
        at += length
    return fields, data[at:].decode("latin-1")

mails = collections.Counter()
spool = os.path.join(work, "home", "spool")
unfinished = 0
for name in os.listdir(spool):
    path = os.path.join(spool, name)
    if not name.startswith("mail"):
        unfinished += 1
        continue
    fields, body = spool_fields(path)
    if fields is None:
        problems.append(f"spool file {name} is cut short")
        continue
    match = re.fullmatch(r"load (t\d+n\d+)", fields[3])
    if not match or body != f"mail for {match.group(1)}":
        problems.append(f"spool file {name} is not a whole message: {fields[3]!r} {body[:80]!r}")
        continue
    mails[match.group(1)] += 1

# The log: each message is written whole, so the lines that begin and end a
# request never share a line with other text.
starts = ends = 0
with open(os.path.join(work, "log", "kivora.log"), encoding="latin-1") as f:
    for number, line in enumerate(f, 1):
        for marker in ("CGI starting time=", "---End All---"):
            at = line.find(marker)
            if at > 0:
                problems.append(f"log line {number} holds text of two messages: {line[:120]!r}")
        if line.startswith("CGI starting time="):
            starts += 1
        elif line == "---End All---\n":
            ends += 1

for what, counter in (("rows", rows), ("lines", lines), ("mails", mails)):
    doubled = [key for key, count in counter.items() if count > 1]
    if doubled:
        problems.append(f"{len(doubled)} ids have more than one of the {what}, e.g. {doubled[:3]}")
    missing = [key for key in served if counter[key] != 1]
    if missing:
        problems.append(f"{len(missing)} served ids lack their {what}, e.g. {missing[:3]}")

cut_off = len(set(rows) | set(lines) | set(mails)) - len(served)
print(f"pages served whole:          {len(served)}")
print(f"rows / lines / mails:        {sum(rows.values())} / {sum(lines.values())} / {sum(mails.values())}")
print(f"requests the client left:    {cut_off} (in flight when it stopped; unfinished spool files: {unfinished})")
print(f"log: requests begun / ended: {starts} / {ends}")
if ends < len(served):
    problems.append(f"the log ends {ends} requests but {len(served)} pages were served")
for problem in problems:
    print("FAULT:", problem)
sys.exit(1 if problems else 0)
