#!/usr/bin/env python3
"""Runs the cycle benchmarks by size and makes their table and plot.

Runs brevanti_size_bench_1000, _10000 and _100000 from BUILD/bench (built
with the target brevanti_size_benches; with --st brevanti_size_bench_st_1000
and _10000, the programs compiled from ST, target brevanti_size_benches_st)
with interleaved repetitions, takes
each benchmark's median, prints a Markdown table of the times and of their
ratios to the same program's bare config_run__, and draws both against the
program size into a PNG (matplotlib, Debian's python3-matplotlib; only this
script needs it, and only when it is run by hand).

    /usr/bin/python3 bench/size_plot.py [--build build/default] [--repetitions 9] [--st]
                                        [--png bench/size_bench.png]
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

SIZES = [1000, 10000, 100000]
VARIANTS = [
    ("size/bare_program", "bare config_run__"),
    ("size/debug_off", "debugging off"),
    ("size/selected_0", "0 rows selected"),
    ("size/selected_100", "100 rows selected"),
    ("size/selected_1000", "1 000 rows selected"),
    ("size/saving", "saving cycle"),
]


def run(executable, repetitions):
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run(
            [executable, f"--benchmark_repetitions={repetitions}", "--benchmark_enable_random_interleaving=true",
             "--benchmark_report_aggregates_only=true", f"--benchmark_out={out.name}",
             "--benchmark_out_format=json"], check=True, stdout=subprocess.DEVNULL)
        report = json.load(open(out.name))
    medians = {}
    for b in report["benchmarks"]:
        if b.get("aggregate_name") == "median" or (repetitions == 1 and b.get("run_type") == "iteration"):
            medians[b["run_name"]] = b["real_time"]  # nanoseconds
    return medians


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/default")
    parser.add_argument("--repetitions", type=int, default=9)
    parser.add_argument("--st", action="store_true",
                        help="the programs compiled from ST (brevanti_size_bench_st_*, 1 000 and 10 000 variables)")
    parser.add_argument("--png", default=None)
    args = parser.parse_args()
    global SIZES
    prefix = "brevanti_size_bench_st_" if args.st else "brevanti_size_bench_"
    if args.st:
        SIZES = [1000, 10000]
    if args.png is None:
        args.png = os.path.join(os.path.dirname(__file__), "size_bench_st.png" if args.st else "size_bench.png")

    times = {}
    for size in SIZES:
        times[size] = run(os.path.join(args.build, "bench", f"{prefix}{size}"), args.repetitions)

    print("| variables | " + " | ".join(label for _, label in VARIANTS) + " |")
    print("|---:|" + "---:|" * len(VARIANTS))
    for size in SIZES:
        cells = [f"{times[size][name] / 1000:.2f} µs" for name, _ in VARIANTS]
        print(f"| {size:,} | ".replace(",", " ") + " | ".join(cells) + " |")
    print()
    print("| variables | " + " | ".join(label for _, label in VARIANTS[1:]) + " |")
    print("|---:|" + "---:|" * (len(VARIANTS) - 1))
    for size in SIZES:
        bare = times[size]["size/bare_program"]
        cells = [f"{times[size][name] / bare:.2f}" for name, _ in VARIANTS[1:]]
        extra = [f"+{(times[size][name] - bare):.0f} ns" for name, _ in VARIANTS[1:]]
        print(f"| {size:,} | ".replace(",", " ") + " | ".join(f"{c} ({e})" for c, e in zip(cells, extra)) + " |")

    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        sys.exit("no matplotlib (apt-get install python3-matplotlib): table only")
    figure, (left, right) = plt.subplots(1, 2, figsize=(12, 4.8))
    colors = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    for (name, label), color in zip(VARIANTS, colors):
        left.plot(SIZES, [times[s][name] / 1000 for s in SIZES], marker="o", color=color, label=label)
        if name != "size/bare_program":
            right.plot(SIZES, [times[s][name] / times[s]["size/bare_program"] for s in SIZES], marker="o",
                       color=color, label=label)
    left.set(xscale="log", yscale="log", xlabel="variables in the program", ylabel="time per cycle (µs)",
             title="Cycle cost against program size")
    right.set(xscale="log", xlabel="variables in the program", ylabel="cycle / bare config_run__",
              title="The cycle against the same program's bare config_run__")
    right.axhline(1.2, color="grey", linewidth=0.8, linestyle="--", label="goal for 100 rows selected")
    for axes in (left, right):
        axes.grid(True, which="both", linewidth=0.3)
        axes.legend(fontsize=8)
    figure.tight_layout()
    figure.savefig(args.png, dpi=100)
    print(f"\nplot: {args.png}")


if __name__ == "__main__":
    main()
