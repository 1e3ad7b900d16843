#!/usr/bin/env python3
"""vorl-trend on a week and a month of one-second rows, beside gnuplot on the same file.

usage: trend_bench.py BUILD_DIR
Prints rows of the benchmark's table (Figure | Goal | Measured | Result). The recordings are
generated once into BUILD_DIR/trend-bench/ and kept for the next run.
"""
import datetime
import math
import os
import random
import shutil
import subprocess
import sys
import time

WEEK = 7 * 86400
MONTH = 30 * 86400
GNUPLOT_LIMIT_S = 45  # gnuplot is stopped after this; its time is then at least this
ROUNDS = 5
LOAD_RUNS = 3
GENERATOR_VERSION = "1"

build = sys.argv[1] if len(sys.argv) > 1 else "build"
binary = os.path.join(build, "bin", "vorl-trend")
zoom_bench = os.path.join(build, "bin", "vorl-trend-zoom-bench")
load_bench = os.path.join(build, "bin", "vorl-trend-load-bench")
reference = os.path.join(build, "bin", "trend-parse-reference")
stats_bench = os.path.join(build, "bin", "vorl-trend-stats-bench")
work = os.path.join(build, "trend-bench")


def row(figure, goal, measured, ok):
    print("| %s | %s | %s | %s |" % (figure, goal, measured, "—" if ok is None else ("pass" if ok else "FAIL")))


def generate(rows, path):
    """A recording as vorl record writes it: slow drifts with noise, one row with a spike."""
    stamp = path + ".version"
    if os.path.exists(path) and os.path.exists(stamp) and open(stamp).read() == "%s %d" % (GENERATOR_VERSION, rows):
        return
    rng = random.Random(7)
    first_day = datetime.date(2026, 12, 1)
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        out.write("# vorl record 0.0.0\n# laser_serial: LD-40417\n# laser_model: LDM-405\n")
        out.write("# started: 2026-12-01T00:00:00.000+01:00\n")
        out.write("time,elapsed_s,tec_voltage,tec_current,tec_temperature,ld_current,body_temperature,set_point\n")
        chunk = []
        day = ""
        for i in range(rows):
            d, second = divmod(i, 86400)
            if second == 0:
                day = (first_day + datetime.timedelta(days=d)).isoformat()
            h, rest = divmod(second, 3600)
            m, s = divmod(rest, 60)
            slow = math.sin(i / 7200.0)
            temperature = 40.0 if i == rows // 2 else 25.0 + 0.3 * slow + rng.uniform(-0.02, 0.02)
            chunk.append("%sT%02d:%02d:%02d.000+01:00,%d.000,%.3f,%.3f,%.2f,%.1f,%.2f,25.00\n" % (
                day, h, m, s, i, 1.2 + 0.1 * slow, 0.55 + 0.05 * math.cos(i / 5000.0), temperature,
                45.0 + rng.uniform(-0.1, 0.1), 28.7 + 0.5 * slow))
            if len(chunk) >= 20000:
                out.write("".join(chunk))
                chunk = []
        out.write("".join(chunk))
    with open(stamp, "w") as s:
        s.write("%s %d" % (GENERATOR_VERSION, rows))


def run(command, limit_s=None, env=None, usage_out=None, faults_out=None):
    """Wall time in s, peak resident memory in MiB and exit status; status None when stopped.
    usage_out, a list, gets the processor time (user and system) in s; faults_out the page faults."""
    start = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    while True:
        # Reaped here, not by Popen, for the child's own peak memory.
        pid, status, usage = os.wait4(process.pid, os.WNOHANG)
        if pid == process.pid:
            process.returncode = os.waitstatus_to_exitcode(status)
            if usage_out is not None:
                usage_out.append(usage.ru_utime + usage.ru_stime)
            if faults_out is not None:
                faults_out.append(usage.ru_minflt)
            return time.monotonic() - start, usage.ru_maxrss / 1024.0, process.returncode
        if limit_s is not None and time.monotonic() - start > limit_s:
            process.kill()
            os.wait4(process.pid, 0)
            process.returncode = -9
            return time.monotonic() - start, 0.0, None
        time.sleep(0.005)


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def main():
    if not os.path.exists(binary):
        row("vorl-trend", "—", "not built (VORL_TREND off)", None)
        return
    os.makedirs(work, exist_ok=True)
    week = os.path.join(work, "week.csv")
    month = os.path.join(work, "month.csv")
    generate(WEEK, week)
    generate(MONTH, month)
    env = dict(os.environ, LC_ALL="C.UTF-8")
    env.pop("DISPLAY", None)

    times = {week: [], month: []}
    cpu = {week: [], month: []}
    reference_cpu = []
    stats_cpu = []
    # Page faults of the month and the reader: without huge pages to be had (memory the other
    # programs fragmented) the month's faults, and its processor time, rise several times.
    month_faults, reference_faults = [], []
    memory = {week: 0.0, month: 0.0}
    failed = []
    for _ in range(ROUNDS):
        for path in (week, month):
            # --force: out.png is the last round's picture.
            elapsed, peak, status = run([binary, "--force", "--png", os.path.join(work, "out.png"), path], env=env,
                                        usage_out=cpu[path], faults_out=month_faults if path == month else None)
            if status != 0:
                failed.append("%s exit %s" % (os.path.basename(path), status))
            times[path].append(elapsed)
            memory[path] = max(memory[path], peak)
        if os.path.exists(reference):
            # The plainest reader of the same month, in turn with vorl-trend.
            run([reference, month], env=env, usage_out=reference_cpu, faults_out=reference_faults)
        # --stats of the same month: a parse and the sums.
        _, _, status = run([binary, "--stats", month], env=env, usage_out=stats_cpu)
        if status != 0:
            failed.append("--stats exit %s" % status)
    week_s, month_s = median(times[week]), median(times[month])

    gnuplot = shutil.which("gnuplot")
    if gnuplot:
        script = os.path.join(work, "week.gp")
        with open(script, "w") as gp:
            gp.write("""set terminal pngcairo size 1100,900
set output '%s'
set datafile separator ','
set xdata time
set timefmt '%%Y-%%m-%%dT%%H:%%M:%%S'
set format x '%%m-%%d %%H:%%M'
set key autotitle columnhead
set ytics nomirror
set multiplot layout 3,1
plot '%s' using 1:5 with lines title 'TEC temperature', '' using 1:8 with lines title 'Set point'
set y2tics
plot '' using 1:4 with lines title 'TEC current', '' using 1:3 axes x1y2 with lines title 'TEC voltage'
plot '' using 1:6 with lines title 'LD current', '' using 1:7 axes x1y2 with lines title 'Body temperature'
unset multiplot
""" % (os.path.join(work, "gnuplot.png"), week))
        gnuplot_s, _, status = run([gnuplot, script], limit_s=GNUPLOT_LIMIT_S, env=env)
        if status is None:
            row("vorl-trend --png of a week (604,800 rows) / gnuplot-nox pngcairo, the same file and columns", "≤ 1×",
                "< %.3f× (vorl-trend %.2f s; gnuplot not done after %d s, stopped)" % (week_s / GNUPLOT_LIMIT_S, week_s, GNUPLOT_LIMIT_S),
                week_s <= GNUPLOT_LIMIT_S and not failed)
        else:
            row("vorl-trend --png of a week (604,800 rows) / gnuplot-nox pngcairo, the same file and columns", "≤ 1×",
                "%.3f× (vorl-trend %.2f s, gnuplot %.2f s%s)" % (week_s / gnuplot_s, week_s, gnuplot_s,
                                                                   "" if status == 0 else ", gnuplot exit %d" % status),
                week_s <= gnuplot_s and not failed)
    else:
        row("vorl-trend --png of a week (604,800 rows) / gnuplot-nox pngcairo", "≤ 1×",
            "vorl-trend %.2f s; no gnuplot here (Debian's gnuplot-nox)" % week_s, None)
    # Re-anchored from 2x: a month holds 4.29 times the rows, and a one-pass reader can at best
    # scale with them (bench/notes.md); the goal is that the time per row does not grow.
    rows_ratio = MONTH / WEEK
    row("vorl-trend --png: a month (2,592,000 rows) / a week", "≤ %.2f× (the rows' ratio)" % rows_ratio,
        "%.3f× (month %.2f s, week %.2f s%s)" % (month_s / week_s, month_s, week_s, "; " + ", ".join(failed) if failed else ""),
        month_s <= rows_ratio * week_s and not failed)
    row("vorl-trend --png of a month: peak resident memory", "< 400 MB",
        "%.0f MB (a week %.0f MB)" % (memory[month] * 1.048576, memory[week] * 1.048576), memory[month] * 1.048576 < 400)
    # What a row adds, apart from the program's own: the month's memory over the week's, per row more.
    per_row = (memory[month] - memory[week]) * 1048576 / (MONTH - WEEK)
    row("vorl-trend --png: memory a row adds ((month − week) / their rows' difference)", "≤ 40 B",
        "%.1f B" % per_row, per_row <= 40)
    if reference_cpu:
        # Each round's two runs meet the same load: the ratio is taken a round, then its median.
        month_cpu, reference_s = median(cpu[month]), median(reference_cpu)
        ratio = median([m / r for m, r in zip(cpu[month], reference_cpu)])
        row("vorl-trend --png of a month / a std::from_chars reader into columns (-O2), processor time", "≤ 0.75×",
            "%.3f× (vorl-trend %.2f s, the reader %.2f s; page faults %d and %d; medians of %d rounds in turn)"
            % (ratio, month_cpu, reference_s, median(month_faults), median(reference_faults), ROUNDS),
            ratio <= 0.75 and not failed)

    if reference_cpu:
        stats_s, reference_s = median(stats_cpu), median(reference_cpu)
        row("vorl-trend --stats of a month / a std::from_chars reader into columns (-O2), processor time", "≤ 1×",
            "%.3f× (--stats %.2f s, the reader %.2f s; medians of %d rounds in turn)" % (stats_s / reference_s, stats_s, reference_s, ROUNDS),
            stats_s <= reference_s and not failed)
    if os.path.exists(stats_bench):
        process = subprocess.run([stats_bench], capture_output=True, text=True, env=env)
        fields = process.stdout.split()
        if process.returncode == 0 and len(fields) == 9:
            rows, build_ms, table, table_longest, year_table, report, report_longest, year_report, steps = (float(f) for f in fields)
            row("vorl-trend statistics of a range over a year (31,536,000 rows in memory): six columns' numbers, "
                "processor time", "≤ 5 ms",
                "%.3f ms for the whole year (200 ranges of every length: median %.3f ms, longest %.3f ms; the per-block "
                "sums built once in %.0f ms)" % (year_table, table, table_longest, build_ms),
                max(year_table, table_longest) <= 5)
            row("vorl-trend range report over a year with its %d set point steps and their settling, processor time"
                % steps, "—", "%.2f ms for the whole year (ranges: median %.2f ms, longest %.2f ms)"
                % (year_report, report, report_longest), None)
        else:
            row("vorl-trend statistics of a range over a year", "≤ 5 ms", "did not run: %s" % process.stderr.strip()[:200], False)

    if os.path.exists(load_bench):
        # The window on the month: shown at once, and the GUI thread free while the rows come. Three
        # runs, the medians: one turn's processor time moves with the other programs' use of the caches.
        runs = [subprocess.run([load_bench, month], capture_output=True, text=True, env=env) for _ in range(LOAD_RUNS)]
        process = next((p for p in runs if p.returncode != 0 or len(p.stdout.split()) != 6), runs[0])
        fields = process.stdout.split()
        if process.returncode == 0 and len(fields) == 6:
            columns = list(zip(*([float(f) for f in p.stdout.split()] for p in runs)))
            rows, shown, loaded, block, block_cpu, processor = (median(column) for column in columns)
            row("vorl-trend window on a month: shown (from the window's creation to the first frame)", "≤ 1 s",
                "%.0f ms (all %d rows in after %.2f s)" % (shown, rows, loaded / 1000), shown <= 1000)
            row("vorl-trend window on a month: the GUI thread's longest turn while loading, its processor time", "≤ 50 ms",
                "%.1f ms (median of %d loads, each its longest: %s ms; wall %.1f ms, with the charts drawn again every "
                "250 ms; load average %.1f)" % (block_cpu, LOAD_RUNS, ", ".join("%.1f" % v for v in columns[4]), block,
                                                os.getloadavg()[0]),
                block_cpu <= 50)
        else:
            row("vorl-trend window on a month: loading", "≤ 1 s", "did not run: %s" % process.stderr.strip()[:200], False)

    if os.path.exists(zoom_bench):
        # Processor time is the goal's measure: the machine is shared, and the wall time holds
        # the other programs' turns. A year is made in memory: its file would take minutes.
        for name, argument in (("a month (2,592,000 rows, read from its file)", month),
                               ("a year (31,536,000 rows, made in memory)", "--year")):
            process = subprocess.run([zoom_bench, argument], capture_output=True, text=True, env=env)
            fields = process.stdout.split()
            if process.returncode != 0 or len(fields) != 9:
                row("vorl-trend window on %s: zoom and pan" % name, "≤ 16 ms", "did not run: %s" % process.stderr.strip()[:200], False)
                continue
            rows, load, zoom_median, zoom_longest, pan_median, pan_longest, zoom_cpu, pan_cpu, envelope_cpu = (float(f) for f in fields)
            load_now = os.getloadavg()[0]
            row("vorl-trend window at 1100×900 on %s: a zoom redrawn (request to the three charts painted), "
                "processor time a step, median" % name, "≤ 16 ms",
                "%.1f ms (36 zooms in and out; of a step, the six envelopes %.1f ms, the rest the paint; wall time median "
                "%.1f ms, longest %.1f ms; load average %.1f on %d cores; shown in %.2f s)"
                % (zoom_cpu, envelope_cpu, zoom_median, zoom_longest, load_now, os.cpu_count(), load / 1000),
                zoom_cpu <= 16)
            row("vorl-trend window at 1100×900 on %s: a pan redrawn, processor time a step, median" % name, "≤ 16 ms",
                "%.1f ms (24 pans by a fifth; wall time median %.1f ms, longest %.1f ms)" % (pan_cpu, pan_median, pan_longest),
                pan_cpu <= 16)

if __name__ == "__main__":
    # A failure here is a row of the table, not the end of the other measurements.
    try:
        main()
    except Exception as error:  # noqa: BLE001
        row("vorl-trend", "—", "the measurement failed: %s" % error, False)
