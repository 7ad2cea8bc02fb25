#!/usr/bin/python3
"""Library baseline for bench/correlation_bench.cpp: the time per series of the
statsmodels calls that form what the autocorrelation analysis forms (acf, pacf and
acorr_ljungbox at 240 values with 24 lags) and of ccf both ways for one pair, and the
autocorrelations of one series of 10^6 values at 10000 lags.

    /usr/bin/python3 bench/correlation_baseline.py
"""
import timeit

import numpy as np
from statsmodels.stats.diagnostic import acorr_ljungbox
from statsmodels.tsa.stattools import acf, ccf, pacf


def ar1(n, seed):
    e = np.random.default_rng(seed).standard_normal(n)
    x = np.empty(n)
    prev = 0.0
    for t in range(n):
        prev = x[t] = 0.5 * prev + e[t]
    return x


def per_call(stmt, number):
    return min(timeit.repeat(stmt, number=number, repeat=5)) / number


def main():
    x, y = ar1(240, 7), ar1(240, 8)
    t_acf = per_call(lambda: (acf(x, nlags=24, adjusted=False, fft=False, alpha=0.05),
                              pacf(x, nlags=24, method="ldb"),
                              acorr_ljungbox(x, lags=24, model_df=0)), 200)
    t_ccf = per_call(lambda: (ccf(x, y, adjusted=False, fft=False)[:25],
                              ccf(y, x, adjusted=False, fft=False)[:25]), 200)
    print(f"acf+pacf+acorr_ljungbox, n=240, 24 lags: {t_acf * 1e6:.1f} us per series")
    print(f"ccf both ways, n=240: {t_ccf * 1e6:.1f} us per pair")
    long = ar1(1000000, 9)
    t_long = per_call(lambda: acf(long, nlags=10000, adjusted=False, fft=False), 1)
    print(f"acf, n=10^6, 10000 lags (fft=False): {t_long * 1e3:.0f} ms")


if __name__ == "__main__":
    main()
