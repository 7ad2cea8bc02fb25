#!/usr/bin/python3
"""The transform and periodogram of one long series, ours beside numpy's, run by
hand with Debian's interpreter (python3-numpy) after building the benchmarks:

    /usr/bin/python3 bench/periodogram_curve.py [BUILD_DIR]     (default build)

For each length (2^20 and 10^6, which the mixed-radix transform takes; 720,720,
997,920 and 999,999, whose half length it refuses, so that the chirp-z transform
runs) two processes of their own on the same series
(tools/fixtures/spectra_fixtures.series_values, seed 7): BM_PeriodogramCurve of
bench/spectra_bench.cpp, and numpy's rfft with 2|X|^2/n. Each reports the
first series, the best of the next five, its resident size before the work and its
peak resident size after it. Each pair runs RUNS times (default 3), alternating,
and the table keeps the fastest run of each side. Set CPU=k to pin both to core k.
"""
import json
import math
import os
import subprocess
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
LENGTHS = (1 << 20, 1000000, 720720, 997920, 999999)
REPEATS = 5


def status_mib(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1]) / 1024.0
    return 0.0


def numpy_child(n):
    import numpy as np

    sys.path.insert(0, os.path.join(ROOT, "tools", "fixtures"))
    from spectra_fixtures import series_values

    x = np.array(series_values(n, 7))
    rss = status_mib("VmRSS:")
    times = []
    for _ in range(REPEATS + 1):
        start = time.perf_counter()
        X = np.fft.rfft(x)
        P = 2.0 * (X.real * X.real + X.imag * X.imag) / n
        times.append((time.perf_counter() - start) * 1e3)
    assert math.isfinite(P[-1])
    print(json.dumps({"first_ms": times[0], "best_ms": min(times[1:]), "rss_mib": rss,
                      "peak_mib": status_mib("VmHWM:")}))


def pinned(args):
    cpu = os.environ.get("CPU")
    return (["taskset", "-c", cpu] if cpu else []) + args


def ours(bench, n):
    out = subprocess.run(pinned([bench, "--benchmark_filter=BM_PeriodogramCurve/%d/" % n,
                                 "--benchmark_format=json"]), check=True, capture_output=True, text=True).stdout
    runs = json.loads(out)["benchmarks"]
    if len(runs) != 1:
        sys.exit("no single BM_PeriodogramCurve/%d in %s" % (n, bench))
    return runs[0]


def theirs(n):
    out = subprocess.run(pinned([sys.executable, os.path.abspath(__file__), "--numpy", str(n)]), check=True,
                         capture_output=True, text=True).stdout
    return json.loads(out)


def faster(a, b):
    return b if a is None or b["best_ms"] < a["best_ms"] else a


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--numpy":
        return numpy_child(int(sys.argv[2]))
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    bench = os.path.join(ROOT, build, "bench", "vm_bench")
    if not os.access(bench, os.X_OK):
        sys.exit("no benchmark at %s: build it first" % bench)
    print("load average %.2f %.2f %.2f" % os.getloadavg())
    print("%-8s %-6s | %9s %9s %8s %8s | %9s %9s %8s %8s | %6s" % (
        "n", "path", "first ms", "best ms", "rss MiB", "peak MiB",
        "np first", "np best", "rss MiB", "peak MiB", "ratio"))
    for n in LENGTHS:
        half = n // 2 if n % 2 == 0 else n
        path = "chirp" if refused(half) else "mixed"
        a = b = None
        for _ in range(int(os.environ.get("RUNS", "3"))):
            a = faster(a, ours(bench, n))
            b = faster(b, theirs(n))
        print("%-8d %-6s | %9.1f %9.1f %8.1f %8.1f | %9.1f %9.1f %8.1f %8.1f | %6.2f" % (
            n, path, a["first_ms"], a["best_ms"], a["rss_mib"], a["peak_mib"],
            b["first_ms"], b["best_ms"], b["rss_mib"], b["peak_mib"], a["best_ms"] / b["best_ms"]))


def refused(n):
    """Whether the mixed-radix transform refuses n: a prime above 23, or a
    square-free part (after 16s, odd squares and one 4) above 209."""
    if n < 2:
        return True
    rest, p = n, 2
    while p * p <= rest:
        while rest % p == 0:
            if p > 23:
                return True
            rest //= p
        p += 1
    if rest > 23:
        return True
    k = n
    while k % 16 == 0:
        k //= 16
    j = 3
    while j * j <= k:
        while k % (j * j) == 0:
            k //= j * j
        j += 2
    if k > 3 and k % 4 == 0:
        k //= 4
    return k > 209


if __name__ == "__main__":
    main()
