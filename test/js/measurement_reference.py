"""Independent reference for startSweep on the loopback server, written from
the signal definitions with NumPy rather than from the module's code.

    measurement_reference.py VARIANT KIND DURATION [FIR] [--seed SEED]

VARIANT is full or basic, KIND the signalType (0 to 5, or 7), DURATION in
seconds, FIR an optional comma-separated list of taps (full build only),
SEED the measurement's seed (the C library's rand() seeded with it; without,
its unseeded state). Writes the expected "mic" as raw little-endian float64
to stdout.

The loopback returns what was played 2048 samples later, through JACK's
32-bit float ports; a sweep is recorded whole (the capture goes on after it). The noise kinds draw from the C library's rand() in its
unseeded state, so they are only comparable with the first measurement of a
fresh process.
"""
import argparse
import ctypes
import sys

import numpy as np
from scipy import signal

RATE = 48000
DELAY = 2048
HALF_PI = 1.5707963267948966


def log_sweep(count, duration, upper_hz):
    k_log = np.log(upper_hz / 10.0)
    i = np.arange(count, dtype=np.float64)
    e = np.exp((k_log * (i / RATE)) / duration)
    fade = 2400
    gain = np.full(count, 0.707)
    rising = i < fade
    gain[rising] = 0.707 * np.sin(i[rising] * HALF_PI / fade)
    falling = ~rising & (i + fade >= count)
    gain[falling] = 0.707 * np.sin((count - i[falling]) * HALF_PI / fade)
    return np.sin((duration / k_log) * 62.83185307179586 * (e - 1)) * gain


def rand_values(count):
    libc = ctypes.CDLL("libc.so.6")
    return np.array([libc.rand() for _ in range(count)], dtype=np.float64)


def uniform_draws(count):
    return (rand_values(count) / 2147483647.0) * 2 - 1


def pink(count):
    w = uniform_draws(count)
    poles = [(0.99886, 0.0555179), (0.99332, 0.0750759), (0.969, 0.153852),
             (0.8665, 0.3104856), (0.55, 0.5329522), (-0.7616, -0.016898)]
    total = np.zeros(count)
    for pole, weight in poles:
        state = 0.0
        out = np.empty(count)
        for n in range(count):
            state = pole * state + weight * w[n]
            out[n] = state
        total += out
    previous = np.concatenate(([0.0], 0.115926 * w[:-1]))
    return 0.1 * (total + previous + 0.5362 * w)


def band_pass(samples, low_hz, high_hz, q):
    """Two Butterworth high-pass sections at low_hz, then two low-pass
    sections at high_hz, from the bilinear transform."""
    def section(fc, high):
        k = np.tan(np.pi * fc / RATE)
        norm = 1 / (1 + k / q + k * k)
        b = [norm, -2 * norm, norm] if high else [k * k * norm, 2 * k * k * norm, k * k * norm]
        return b, [1, 2 * (k * k - 1) * norm, (1 - k / q + k * k) * norm]
    for fc, high in [(low_hz, True), (low_hz, True), (high_hz, False), (high_hz, False)]:
        samples = signal.lfilter(*section(fc, high), samples)
    return samples


def multitone(count):
    phases = rand_values(32) / 2147483647.0 * 2 * np.pi
    t = np.arange(count, dtype=np.float64) / RATE
    total = np.zeros(count)
    for tone in range(32):
        total += np.sin(20 * 1000 ** (tone / 31) * 2 * np.pi * t + phases[tone])
    return total


def basic_fade_and_normalize(samples):
    """The basic build's form: always normalised, silence below a peak of
    1e-12, fades of 2400 samples whatever the length, the fade-in first."""
    samples = np.where(np.isnan(samples), 0.0, samples)
    peak = np.max(np.abs(samples), initial=0.0)
    factor = 0.5 / peak if peak > 1e-12 else 0.0
    n, fade = len(samples), 2400
    k = np.arange(n, dtype=np.float64)
    gain = np.where(k < fade, np.sin(k / fade * HALF_PI),
                    np.where(k <= n - fade, 1.0, np.sin((n - k) / fade * HALF_PI)))
    return gain * (factor * samples)


def fade_and_normalize(samples):
    samples = np.where(np.isfinite(samples), samples, 0.0)
    peak = np.max(np.abs(samples))
    if peak > 1e-12:
        samples = samples * (0.5 / peak)
    n = len(samples)
    fade = min(2400, n // 2)
    k = np.arange(n, dtype=np.float64)
    gain = np.ones(n)
    gain[:fade] = np.sin(k[:fade] * HALF_PI / fade)
    gain[n - fade:] = np.sin((n - k[n - fade:]) * HALF_PI / fade)
    return samples * gain


def loopback(played, length):
    sent = np.clip(played, -0.95, 0.95).astype(np.float32).astype(np.float64)
    recording = np.zeros(length)
    recording[DELAY:] = sent[:length - DELAY]
    return recording


def transform_size(recording_length, stimulus_length, regularised):
    size = 1
    reach = 2 * max(recording_length, stimulus_length) if regularised else 2 * recording_length
    while size < reach:
        size *= 2
    return size


def deconvolve(recording, stimulus, regularised, size):
    spectrum = np.fft.fft(recording, size)
    reference = np.fft.fft(stimulus[:size], size)
    power = np.abs(reference) ** 2
    if regularised:
        epsilon = max(1e-6 * np.sum(power) / size, 1e-30)
        result = spectrum * np.conj(reference) / (power + epsilon)
    else:
        safe = np.where(power > 1e-10, reference, 1.0)
        result = np.where(power > 1e-10, spectrum / safe, 0.0)
    return np.real(np.fft.ifft(result))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("variant", choices=["full", "basic"])
    parser.add_argument("kind", type=int)
    parser.add_argument("duration", type=float)
    parser.add_argument("fir", nargs="?", default="")
    parser.add_argument("--seed", type=int)
    args = parser.parse_args()
    variant, kind, duration = args.variant, args.kind, args.duration
    fir = [float(t) for t in args.fir.split(",")] if args.fir else []
    if args.seed is not None:
        ctypes.CDLL("libc.so.6").srand(ctypes.c_uint(args.seed))
    basic = variant == "basic"
    count = int(duration * RATE)
    if kind == 1:
        stimulus = pink(count)
    elif kind == 2:
        stimulus = 0.5 * uniform_draws(count)
    elif kind in (3, 4):
        low_hz, high_hz = (30.0, 80.0) if kind == 3 else (500.0, 2000.0)
        band = band_pass(pink(count), low_hz, high_hz, 0.707 if basic else 0.7071)
        stimulus = basic_fade_and_normalize(band) if basic else fade_and_normalize(band)
    elif kind == 5:
        tones = multitone(count)
        stimulus = basic_fade_and_normalize(tones) if basic else fade_and_normalize(tones)
    else:
        stimulus = log_sweep(count, duration, 24000.0 if basic else 21600.0)
    reference = stimulus.copy()
    if fir:
        played = np.convolve(stimulus, fir)
        peak = np.max(np.abs(played))
        played = played * (0.5 / peak) if peak > 1e-12 else played
    elif kind != 0 and not basic:
        played = fade_and_normalize(stimulus)
    else:
        played = stimulus
    delay = (len(fir) - 1) // 2 if fir else 0
    if kind == 0:
        # The sweep comes back whole: the capture records on after it, and the
        # response keeps the transform size of the recording without that tail.
        size = transform_size(len(played) - delay, len(reference), not basic)
        mic = loopback(played, len(played) + DELAY)[delay:]
        mic = deconvolve(mic, reference, not basic, size)
    else:
        mic = loopback(played, len(played))
        if 0 < delay < len(mic):
            mic = mic[delay:]
    sys.stdout.buffer.write(mic.astype("<f8").tobytes())


main()
