#!/usr/bin/python3
"""Library baseline for the OUTDECOMP= workload of bench/peers.sh, run with Debian's
interpreter (python3-statsmodels):

    /usr/bin/python3 bench/decomp_baseline.py SALES.CSV [SEASON]

Reads the workload's input (group,date,a,b,c: one row a month, 240 months a group)
and times statsmodels' seasonal_decompose (additive, period SEASON, default 12) on
every column of every group: the computation alone, the reading and the splitting
into series left out. Prints the series count, the total seconds and the
microseconds a series, on one line: "decompose N SECONDS US_PER_SERIES".
"""
import sys
import time

import numpy as np
from statsmodels.tsa.seasonal import seasonal_decompose


def series_of(path):
    groups = {}
    with open(path) as f:
        next(f)
        for line in f:
            g, _, a, b, c = line.rstrip("\n").split(",")
            groups.setdefault(g, []).append((float(a), float(b), float(c)))
    out = []
    for rows in groups.values():
        m = np.array(rows)
        out.extend(np.ascontiguousarray(m[:, k]) for k in range(m.shape[1]))
    return out


def main():
    path = sys.argv[1]
    season = int(sys.argv[2]) if len(sys.argv) > 2 else 12
    series = series_of(path)
    start = time.perf_counter()
    for x in series:
        seasonal_decompose(x, model="additive", period=season)
    seconds = time.perf_counter() - start
    print("decompose %d %.3f %.1f" % (len(series), seconds, seconds * 1e6 / len(series)))


if __name__ == "__main__":
    main()
