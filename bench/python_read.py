#!/usr/bin/env python3
"""Record 100 read whole (650000 frames, 2 signals, format 212) by the
binding's rdrecord, against the library's own decode of the same file in the
same run (bench_wfdb_read's BM_Record100AllSamples/4096: the header, the
signal file and every frame in physical units, in runs of 4096 frames), and
against wfdb-python's rdrecord where wfdb is installed. Prints each time
(the best of the runs), the ratios, and the peak memory of the rdrecord
process.

    usage: python_read.py --package DIR --decode BENCH_WFDB_READ --record PATH [--runs N]
"""

import argparse
import json
import os
import resource
import subprocess
import sys
import time


def best_of(runs, read):
    times = []
    for _ in range(runs):
        started = time.perf_counter()
        read()
        times.append(time.perf_counter() - started)
    return min(times)


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--package", required=True, help="folder holding the package pulx")
    parser.add_argument("--decode", required=True, help="the bench_wfdb_read program")
    parser.add_argument("--record", required=True, help="record 100 (without .hea)")
    parser.add_argument("--runs", type=int, default=10)
    arguments = parser.parse_args(argv[1:])
    sys.path.insert(0, arguments.package)
    import pulx

    pulx_seconds = best_of(arguments.runs, lambda: pulx.rdrecord(arguments.record))
    peak_mb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    done = subprocess.run([arguments.decode, "--benchmark_filter=BM_Record100AllSamples/4096$",
                           "--benchmark_format=json", "--benchmark_repetitions=%d" % arguments.runs],
                          check=True, capture_output=True, text=True)
    runs = [b for b in json.loads(done.stdout)["benchmarks"] if b.get("run_type") == "iteration"]
    unit = {"ms": 1e-3, "us": 1e-6, "ns": 1e-9, "s": 1.0}
    decode_seconds = min(b["real_time"] * unit[b["time_unit"]] for b in runs)
    print("rdrecord(record 100) whole: %.1f ms (best of %d), peak memory %.0f MB" % (
        pulx_seconds * 1e3, arguments.runs, peak_mb))
    print("plain C++ decode of the same file: %.1f ms; ratio %.2f (at most 1.5 asked)" % (
        decode_seconds * 1e3, pulx_seconds / decode_seconds))
    try:
        import wfdb
    except ImportError:
        print("wfdb-python is not installed: no comparison with it")
        return 0
    wfdb_seconds = best_of(arguments.runs, lambda: wfdb.rdrecord(arguments.record))
    print("wfdb-python's rdrecord: %.1f ms; ratio %.2f (at most 1 asked)" % (wfdb_seconds * 1e3,
                                                                          pulx_seconds / wfdb_seconds))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
