"""Times PyWavelets' FFT-based CWT on the benchmark's signal.

Usage: python3 pywt_cwt.py SIGNAL.f64 SAMPLE_RATE REPEATS
The signal is raw little-endian float64. The wavelet is the complex Morlet of
the same width as the native analysis, exp(-0.5 (t / sigma)^2) exp(i w t) with
sigma = 6 / w, which in PyWavelets' terms is cmor with bandwidth 18 / pi^2 and
centre frequency 1, at the same 80 frequencies (40 Hz to 20 kHz at 48 kHz).
PyWavelets computes every sample, not every 15th. Prints the median seconds.
"""
import math
import statistics
import sys
import time

import numpy as np
import pywt


def main():
    signal = np.fromfile(sys.argv[1], dtype="<f8")
    sample_rate = float(sys.argv[2])
    repeats = int(sys.argv[3])
    top = min(0.45 * sample_rate, 20000.0)
    freqs = 40.0 * (top / 40.0) ** (np.arange(80) / 79.0)
    scales = sample_rate / freqs
    wavelet = pywt.ContinuousWavelet("cmor%.6f-1.0" % (18 / math.pi**2))
    pywt.cwt(signal[:4800], scales, wavelet, sampling_period=1 / sample_rate, method="fft")
    seconds = []
    for _ in range(repeats):
        start = time.perf_counter()
        pywt.cwt(signal, scales, wavelet, sampling_period=1 / sample_rate, method="fft")
        seconds.append(time.perf_counter() - start)
    print("%.9f" % statistics.median(seconds))


if __name__ == "__main__":
    main()
