#!/usr/bin/env python3
"""Prints the figures of the configuration loads and of the observers pass: each the ratio of the medians of a
kit row and of its baseline row, from one run of the program that holds both.

    bench/figures.py BUILD_DIR [REPETITIONS]   runs bench_config and bench_observers of BUILD_DIR/bench
                                               (10 repetitions, rows interleaved at random), keeps their
                                               JSON reports beside them and prints the figures
    bench/figures.py --json CONFIG.json OBSERVERS.json   prints the figures of earlier reports
"""

import json
import os
import subprocess
import sys

SIZES = (1000, 10000, 100000)

# (figure, kit row, baseline row), the rows' names without their arguments.
CONFIG_FIGURES = [
    ("twin load, first in a fresh process / bare visitor parse", "BM_TwinLoad_FreshProcess", "BM_MsgpackVisitorParse_FreshProcess"),
    ("twin load, repeated / bare visitor parse", "BM_TwinLoad", "BM_MsgpackVisitorParse"),
    ("twin load, first in a fresh process / bare tree unpack", "BM_TwinLoad_FreshProcess", "BM_MsgpackTreeUnpack_FreshProcess"),
    ("text load, first in a fresh process / bare parse and twin replace", "BM_TextLoad_FreshProcess",
     "BM_LibconfigParseAndTwinReplace_FreshProcess"),
    ("text load, repeated / bare parse and twin replace", "BM_TextLoad", "BM_LibconfigParseAndTwinReplace"),
    ("text load, first in a fresh process / bare parse", "BM_TextLoad_FreshProcess", "BM_LibconfigParse_FreshProcess"),
]
OBSERVER_FIGURES = [
    ("observers pass / bare, observers in a list per variable", "BM_ObserversPass", "BM_BareCompareAndCallPerVariable"),
    ("observers pass / bare, observers in one array", "BM_ObserversPass", "BM_BareCompareAndCall"),
]
CONFIG_ROWS = sorted({row for _, kit, base in CONFIG_FIGURES for row in (kit, base)})


def run(program, args, report):
    subprocess.run([program, *args, "--benchmark_enable_random_interleaving=true",
                    "--benchmark_report_aggregates_only=true", "--benchmark_out=" + report,
                    "--benchmark_out_format=json"], check=True, stdout=subprocess.DEVNULL)


def medians(report):
    """{(row, argument): (wall ms, CPU ms)} of the report's median lines; a fresh-process row's CPU is its cpu_ms."""
    with open(report) as f:
        data = json.load(f)
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
    found = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        parts = b["run_name"].split("/")
        ms = scale[b["time_unit"]]
        cpu = b["cpu_ms"] if "cpu_ms" in b else b["cpu_time"] * ms
        found[(parts[0], int(parts[1]))] = (b["real_time"] * ms, cpu)
    return found


def print_figures(title, figures, found, arguments):
    print(title)
    for name, kit, base in figures:
        for arg in arguments:
            k, b = found.get((kit, arg)), found.get((base, arg))
            if k is None or b is None:
                print(f"  {name} /{arg}: rows missing")
                continue
            print(f"  {name} /{arg}: wall {k[0] / b[0]:.2f} ({k[0]:.3f} / {b[0]:.3f} ms), "
                  f"CPU {k[1] / b[1]:.2f} ({k[1]:.3f} / {b[1]:.3f} ms)")


def main(argv):
    if len(argv) == 4 and argv[1] == "--json":
        config, observers = argv[2], argv[3]
    elif len(argv) in (2, 3):
        bench = os.path.join(argv[1], "bench")
        repetitions = argv[2] if len(argv) == 3 else "10"
        config = os.path.join(bench, "bench_config.json")
        observers = os.path.join(bench, "bench_observers.json")
        run(os.path.join(bench, "bench_config"),
            ["--benchmark_filter=^(" + "|".join(CONFIG_ROWS) + ")/", "--benchmark_repetitions=" + repetitions],
            config)
        run(os.path.join(bench, "bench_observers"), ["--benchmark_repetitions=" + repetitions], observers)
    else:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    print_figures("bench_config (argument: variables)", CONFIG_FIGURES, medians(config), SIZES)
    print_figures("bench_observers (argument: % changed)", OBSERVER_FIGURES, medians(observers), (1, 100))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
