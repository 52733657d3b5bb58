"""Turns the raw lines of bench/scale_benchmark.sh (standard input) into its Markdown tables.

Usage: scale_table.py SECONDS_PER_RUN < raw-lines
"""

import statistics
import sys


def parse(line):
    fields = {}
    for word in line.split():
        if "=" in word:
            key, value = word.split("=", 1)
            fields[key] = value.rstrip("%")
    return fields


def cell(values, digits=1, unit=""):
    """The median of the values and their range."""
    if not values:
        return "–"
    middle = statistics.median(values)
    if len(values) == 1:
        return f"{middle:.{digits}f}{unit}"
    return f"{middle:.{digits}f}{unit} ({min(values):.{digits}f}–{max(values):.{digits}f})"


def main():
    window = float(sys.argv[1]) + 1  # the talking time and the grace second
    runs = [parse(line) for line in sys.stdin if line.strip()]
    order = []
    groups = {}
    for run in runs:
        key = (run["kind"] == "idle", int(run["stations"]), int(run["talkers"]))
        if key not in groups:
            groups[key] = {"tarnwell": [], "prototype": [], "idle": []}
            order.append(key)
        groups[key][run["kind"]].append(run)

    print("| stations | talkers | frames lost, each run | p50 | p99 | max | prototype p99 | "
          "p99 ratio | periodic polls per station per minute | gap between periodic polls | "
          "watchdog after | silent dropped on time | main loop CPU | all threads CPU | "
          "peak RSS |")
    print("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for key in order:
        if key[0]:
            continue
        own, prototype = groups[key]["tarnwell"], groups[key]["prototype"]
        number = lambda runs, name: [float(run[name]) for run in runs if name in run]
        ratios = [float(a["latency_p99_ms"]) / float(b["latency_p99_ms"])
                  for a, b in zip(own, prototype) if float(b["latency_p99_ms"]) > 0]
        silent = [f'{run["silent_dropped_on_time"]}/{run["silent"]}' for run in own
                  if "silent" in run]
        gaps = number(own, "periodic_interval_min_ms") + number(own, "periodic_interval_max_ms")
        print(f"| {key[1]:,} | {key[2]} "
              f"| {', '.join(run['loss'] + ' %' for run in own)} "
              f"| {cell(number(own, 'latency_p50_ms'), unit=' ms')} "
              f"| {cell(number(own, 'latency_p99_ms'), unit=' ms')} "
              f"| {cell(number(own, 'latency_max_ms'), unit=' ms')} "
              f"| {cell(number(prototype, 'latency_p99_ms'), unit=' ms')} "
              f"| {cell(ratios, digits=2)} "
              f"| {cell(number(own, 'periodic_polls_per_station_minute'), digits=2)} "
              f"| {min(gaps) / 1000:.3f}–{max(gaps) / 1000:.3f} s "
              f"| {cell([v / 1000 for v in number(own, 'watchdog_after_ms')], digits=3, unit=' s')} "
              f"| {', '.join(silent) if silent else '–'} "
              f"| {cell([100 * v / window for v in number(own, 'reflector_loop_cpu_seconds')], unit=' %')} "
              f"| {cell([100 * v / window for v in number(own, 'reflector_cpu_seconds')], unit=' %')} "
              f"| {cell([v / 1024 for v in number(own, 'reflector_peak_rss_kb')], unit=' MiB')} |")

    idle = [key for key in order if key[0]]
    if idle:
        print()
        print("| idle stations | main loop CPU | all threads CPU | periodic polls per station per "
              "minute | peak RSS |")
        print("|---:|---:|---:|---:|---:|")
        for key in idle:
            own = groups[key]["idle"]
            number = lambda name: [float(run[name]) for run in own if name in run]
            print(f"| {key[1]:,} "
                  f"| {cell([100 * v / window for v in number('reflector_loop_cpu_seconds')], digits=2, unit=' %')} "
                  f"| {cell([100 * v / window for v in number('reflector_cpu_seconds')], digits=2, unit=' %')} "
                  f"| {cell(number('periodic_polls_per_station_minute'), digits=2)} "
                  f"| {cell([v / 1024 for v in number('reflector_peak_rss_kb')], unit=' MiB')} |")


main()
