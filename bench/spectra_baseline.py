#!/usr/bin/python3
"""Library baseline for bench/spectra_bench.cpp, run with Debian's interpreter:

    /usr/bin/python3 bench/spectra_baseline.py

Times per series, on the same series as the benchmark: the periodogram
(scipy.signal.periodogram) with no smoothing, with the Parzen and QS weights
applied by scipy.ndimage.correlate1d, and singular spectrum analysis with numpy's
SVD and the anti-diagonal means of two groups.
"""
import math
import os
import sys
import timeit

import numpy as np
from scipy import ndimage, signal

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tools", "fixtures"))
from spectra_fixtures import KERNELS, series_values, slots  # noqa: E402


def spectra(x, weights):
    f, p = signal.periodogram(x, fs=1, window="boxcar", detrend=False, scaling="density")
    if weights is None:
        return p
    full = np.concatenate([p, p[-2:0:-1]])
    return ndimage.correlate1d(full, weights, mode="wrap")[: len(p)]


def kernel_weights(code, n):
    fn, C, E, full_width = KERNELS[code]
    M = C * (n // 2 + 1) ** E
    width = n if full_width else int(1 + 2 * math.ceil(M))
    return slots(width, lambda j: fn(abs(j), M, n), n)


def ssa(x, L):
    x = np.asarray(x) - np.mean(x)
    K = len(x) - L + 1
    T = np.lib.stride_tricks.sliding_window_view(x, L)[:K]
    U, s, Vt = np.linalg.svd(T, full_matrices=False)
    shares = np.cumsum(s) / s.sum()
    a = min(int(np.argmax(shares >= 0.9)) + 1, L - 1)
    out = []
    for g in (slice(0, a), slice(a, L)):
        W = (U[:, g] * s[g]) @ Vt[g, :]
        flipped = np.fliplr(W)
        out.append([flipped.diagonal(L - 1 - t).mean() for t in range(len(x))])
    return out


def report(name, fn, number):
    t = min(timeit.repeat(fn, number=number, repeat=3)) / number
    print("%-32s %12.1f us" % (name, t * 1e6))


def main():
    x240 = np.array(series_values(240, 7))
    for code, name in ((None, "spectra n=240 no kernel"), (1, "spectra n=240 PARZEN"), (5, "spectra n=240 QS")):
        w = None if code is None else kernel_weights(code, 240)
        report(name, lambda: spectra(x240, w), 2000)
    x1e5 = np.array(series_values(100000, 7))
    for code, name in ((5, "spectra n=1e5 QS"), (6, "spectra n=1e5 PARZEN TIME")):
        w = kernel_weights(code, 100000)
        report(name, lambda: spectra(x1e5, w), 1)
    report("ssa n=240 L=24", lambda: ssa(series_values(240, 11), 24), 200)
    report("svd only n=240 L=24", lambda: np.linalg.svd(
        np.lib.stride_tricks.sliding_window_view(np.array(series_values(240, 11)), 24), full_matrices=False), 200)
    report("ssa L=500 K=1e4", lambda: ssa(series_values(10499, 11), 500), 1)


if __name__ == "__main__":
    main()
