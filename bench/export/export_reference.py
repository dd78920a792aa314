#!/usr/bin/env python3
"""Straightforward reference for `kivalo-results export` (CSV form), used by bench_export.

Reads each results file with the standard csv module (encoding cp932) and prints one
UTF-8 CSV record per jump, the same rows and the same number formats as the tool.
"""
import csv
import io
import struct
import sys

FIELDS = ["file", "start_time", "subject_number", "subject_name", "weight_kg", "trial",
          "box_height_cm", "jump", "contact_time_s", "flight_time_s",
          "contact_flight_ratio", "jump_height_m", "dj_index", "power_w"]


def content_rows(path):
    with open(path, encoding="cp932", newline="") as f:
        rows = list(csv.reader(f))
    out = [rows[0]]
    for row in rows[1:]:
        if not row or not "".join(row) or row[0].startswith("!"):
            continue  # empty and comment lines
        out.append(row)
    return out


def main(paths):
    out = io.TextIOWrapper(sys.stdout.buffer, encoding="utf-8", newline="")
    writer = csv.writer(out)
    writer.writerow(FIELDS)
    status = 0
    for path in paths:
        try:
            rows = content_rows(path)
            t = rows[1][1]
            start = "20%s-%s-%sT%s:%s:%s" % (t[0:2], t[3:5], t[6:8], t[9:11], t[12:14], t[15:17])
            subject = int(rows[2][1])
            name = ",".join(rows[3][1:])
            weight = struct.unpack("f", struct.pack("f", float(rows[4][1])))[0]
            trial = int(rows[5][1])
            box = int(rows[6][1])
            data = rows[18:]  # after the statistics block, the data count and the titles
            for number, row in enumerate(data, start=1):
                landing, take_off, re_landing = (int(float(x) * 1000000) for x in row[1:4])
                contact = ((take_off - landing) & 0xFFFFFFFF) / 1000000
                flight = ((re_landing - take_off) & 0xFFFFFFFF) / 1000000
                height = flight * 1.22625 * flight
                dj = height / contact
                power = dj * weight * 9.81
                writer.writerow([path, start, subject, name, "%.3f" % weight, trial, box, number,
                                 "%.6f" % contact, "%.6f" % flight, "%.6f" % (contact / flight),
                                 "%.6f" % height, "%.6f" % dj, "%.3f" % power])
        except (OSError, ValueError, IndexError, ZeroDivisionError) as e:
            print("%s: %s" % (path, e), file=sys.stderr)
            status = 1
    out.flush()
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
