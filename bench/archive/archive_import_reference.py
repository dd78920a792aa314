#!/usr/bin/env python3
"""Straightforward reference for `kivalo-archive import`, used by bench_archive_import.

Walks the folders for *.csv files, reads each with the standard csv module (cp932),
hashes its bytes (SHA-256), computes each jump's six values and stores the set and its
jumps in SQLite with the sqlite3 module (WAL, the same tables), once per content hash.
Usage: archive_import_reference.py DATABASE FOLDER...
"""
import csv
import hashlib
import io
import os
import socket
import sqlite3
import struct
import sys
import time

SCHEMA = [
    """CREATE TABLE IF NOT EXISTS kivalo_sets (id INTEGER PRIMARY KEY,
       content_hash TEXT NOT NULL UNIQUE, start_time TEXT NOT NULL,
       subject_number INTEGER NOT NULL, subject_name TEXT NOT NULL,
       subject_name_cp932 BLOB NOT NULL, weight_kg REAL NOT NULL, trial_number INTEGER NOT NULL,
       box_height_cm INTEGER NOT NULL, station TEXT NOT NULL, source_path TEXT NOT NULL,
       recorded_at TEXT NOT NULL, pushed INTEGER NOT NULL DEFAULT 0)""",
    """CREATE INDEX IF NOT EXISTS kivalo_sets_subject ON kivalo_sets (subject_number, start_time)""",
    """CREATE TABLE IF NOT EXISTS kivalo_jumps (set_id BIGINT NOT NULL REFERENCES kivalo_sets (id),
       jump_number INTEGER NOT NULL, landing_us BIGINT NOT NULL, take_off_us BIGINT NOT NULL,
       re_landing_us BIGINT NOT NULL, contact_time REAL, flight_time REAL,
       contact_flight_ratio REAL, jump_height REAL, dj_index REAL, power REAL,
       PRIMARY KEY (set_id, jump_number))""",
]


def files_under(folders):
    for folder in folders:
        for root, dirs, names in os.walk(folder):
            dirs.sort()
            for name in sorted(names):
                if name.lower().endswith(".csv"):
                    yield os.path.join(root, name)


def content_rows(data):
    rows = list(csv.reader(io.StringIO(data.decode("cp932"), newline="")))
    out = [rows[0]]
    for row in rows[1:]:
        if not row or not "".join(row) or row[0].startswith("!"):
            continue
        out.append(row)
    return out


def main(database, folders):
    db = sqlite3.connect(database)
    db.execute("PRAGMA journal_mode = WAL")
    db.execute("PRAGMA synchronous = NORMAL")
    for statement in SCHEMA:
        db.execute(statement)
    station = socket.gethostname()
    now = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime())
    added = 0
    for path in files_under(folders):
        try:
            with open(path, "rb") as f:
                data = f.read()
            rows = content_rows(data)
            t = rows[1][1]
            start = "20%s-%s-%s %s:%s:%s" % (t[0:2], t[3:5], t[6:8], t[9:11], t[12:14], t[15:17])
            subject = int(rows[2][1])
            name = ",".join(rows[3][1:])
            weight = struct.unpack("f", struct.pack("f", float(rows[4][1])))[0]
            trial = int(rows[5][1])
            box = int(rows[6][1])
            cur = db.execute(
                "INSERT OR IGNORE INTO kivalo_sets (content_hash, start_time, subject_number,"
                " subject_name, subject_name_cp932, weight_kg, trial_number, box_height_cm,"
                " station, source_path, recorded_at) VALUES (?,?,?,?,?,?,?,?,?,?,?)",
                (hashlib.sha256(data).hexdigest(), start, subject, name, name.encode("cp932"),
                 weight, trial, box, station, path, now))
            if cur.rowcount == 0:
                continue
            set_id = cur.lastrowid
            for number, row in enumerate(rows[18:], start=1):
                landing, take_off, re_landing = (int(float(x) * 1000000) for x in row[1:4])
                contact = ((take_off - landing) & 0xFFFFFFFF) / 1000000
                flight = ((re_landing - take_off) & 0xFFFFFFFF) / 1000000
                height = flight * 1.22625 * flight
                dj = height / contact
                db.execute("INSERT INTO kivalo_jumps VALUES (?,?,?,?,?,?,?,?,?,?,?)",
                           (set_id, number, landing, take_off, re_landing, contact, flight,
                            contact / flight, height, dj, dj * weight * 9.81))
            added += 1
        except (OSError, ValueError, IndexError, ZeroDivisionError, UnicodeDecodeError) as e:
            print("%s: %s" % (path, e), file=sys.stderr)
    db.commit()
    db.close()
    print("imported %d sets" % added)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2:]))
