#!/usr/bin/env python3
"""Writes a recording of one-second rows as vorl record does, for the viewer's benchmark.

usage: trend_data.py ROWS FILE [SPIKE_ROW]
The readings drift slowly with some noise; SPIKE_ROW (default the middle) holds a one-row
spike in the TEC temperature, which a chart of the whole file must still show.
"""
import math
import random
import sys

rows = int(sys.argv[1])
path = sys.argv[2]
spike = int(sys.argv[3]) if len(sys.argv) > 3 else rows // 2
random.seed(7)
start_days = 20788  # 2026-12-01
with open(path, "w", encoding="utf-8", newline="\n") as out:
    out.write("# vorl record 0.0.0\n# laser_serial: LD-40417\n# laser_model: LDM-405\n")
    out.write("# started: 2026-12-01T00:00:00.000+01:00\n")
    out.write("time,elapsed_s,tec_voltage,tec_current,tec_temperature,ld_current,body_temperature,set_point\n")
    lines = []
    day_text = None
    for i in range(rows):
        day, second = divmod(i, 86400)
        if second == 0:
            # days since the epoch to a date, without datetime's cost per row
            import datetime
            day_text = (datetime.date(1970, 1, 1) + datetime.timedelta(days=start_days + day)).isoformat()
        h, rest = divmod(second, 3600)
        m, s = divmod(rest, 60)
        slow = math.sin(i / 7200.0)
        temperature = 25.0 + 0.3 * slow + random.uniform(-0.02, 0.02)
        if i == spike:
            temperature = 40.0
        lines.append("%sT%02d:%02d:%02d.000+01:00,%d.000,%.3f,%.3f,%.2f,%.1f,%.2f,25.00\n" % (
            day_text, h, m, s, i, 1.2 + 0.1 * slow, 0.55 + 0.05 * math.cos(i / 5000.0), temperature,
            45.0 + random.uniform(-0.1, 0.1), 28.7 + 0.5 * slow))
        if len(lines) >= 10000:
            out.write("".join(lines))
            lines = []
    out.write("".join(lines))
