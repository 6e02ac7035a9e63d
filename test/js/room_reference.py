"""Independent reference for decayTimes, written from ISO 3382-1 and Lundeby,
Vigran, Bietz and Vorlaender (1995) with NumPy and SciPy rather than from the
module's code.

    room_reference.py RATE ONSET_START ONSET_END BANDS_JSON < ir.f64

reads the impulse response as raw little-endian float64 from stdin; BANDS_JSON
is a list of [lowHz, highHz, endIndex] (lowHz null: the unfiltered response);
ONSET_START/ONSET_END the range the onset is searched in. Writes one JSON
object per band: t20, t30, edt (s), floor (dB re the peak block), c50, c80
(dB), d50, ts (s), all from the band's data up to endIndex.
"""
import json
import sys

import numpy as np
from scipy import signal

BLOCK_SEC = 0.01


def onset(ir, start, end):
    """First sample within 20 dB of the largest (ISO 3382-1)."""
    x = np.abs(ir[start:end])
    return start + int(np.argmax(x >= x.max() * 0.1))


def block_db(energy, length):
    count = len(energy) // length
    means = energy[: count * length].reshape(count, length).mean(axis=1)
    return 10 * np.log10(np.maximum(means, 1e-300)), (np.arange(count) + 0.5) * length


def line_between(levels, times, first, top, bottom):
    """Least-squares line over the blocks from the first at or below top to the first at or below bottom."""
    i = first + int(np.argmax(levels[first:] <= top)) if np.any(levels[first:] <= top) else len(levels)
    rest = levels[i:]
    j = i + (int(np.argmax(rest <= bottom)) if np.any(rest <= bottom) else len(rest))
    if j - i < 2:
        return None
    slope, intercept = np.polyfit(times[i:j], levels[i:j], 1)
    return (slope, intercept) if slope < 0 else None


def lundeby(energy, rate):
    """Noise level (dB), crossing (samples), late decay line (dB per sample) and the peak block."""
    n = len(energy)
    tail = int(0.9 * n)
    levels, times = block_db(energy, int(round(BLOCK_SEC * rate)))
    peak = int(np.argmax(levels))
    noise = 10 * np.log10(energy[tail:].mean())
    line = line_between(levels, times, peak, levels[peak], noise + 10)
    if line is None:
        return None
    cross = (noise - line[1]) / line[0]
    for _ in range(5):
        length = max(1, int(round(-10 / line[0] / 5)))
        lv, tm = block_db(energy, length)
        start = min(tail, max(0, int(round(cross - 10 / line[0]))))
        noise = 10 * np.log10(energy[start:].mean())
        late = line_between(lv, tm, int(times[peak] // length), noise + 25, noise + 5)
        if late is None:
            break
        new = (noise - late[1]) / late[0]
        line, settled, cross = late, abs(new - cross) < length, new
        if settled:
            break
    return noise, min(n, max(1, int(round(cross)))), line, levels[peak]


def band_values(ir, start, end, first, sos, rate):
    y = signal.sosfilt(sos, ir[start:end]) if sos is not None else ir[start:end]
    energy = y[first - start:] ** 2
    fit = lundeby(energy, rate)
    if fit is None:
        return None
    noise, cross, (slope, intercept), peak = fit
    # The energy beyond the crossing, as the late line has it, compensates the truncation.
    rate_per_sample = -slope * np.log(10) / 10
    at_cross = 10 ** ((intercept + slope * cross) / 10)
    kept = energy[:cross]
    curve = np.cumsum(kept[::-1])[::-1] + at_cross / rate_per_sample
    curve_db = 10 * np.log10(curve / curve[0])
    out = {'floor': noise - peak}

    def decay(top, bottom):
        if peak - noise < 10 - bottom:
            return None
        i = int(np.argmax(curve_db <= top))
        j = i + int(np.argmax(curve_db[i:] <= bottom)) if np.any(curve_db[i:] <= bottom) else len(curve_db)
        if j >= len(curve_db) or j - i < 2:
            return None
        s = np.polyfit(np.arange(i, j), curve_db[i:j], 1)[0]
        return -60 / (s * rate)

    out.update(edt=decay(0, -10), t20=decay(-5, -25), t30=decay(-5, -35))
    # The band's time zero: the filter's energy centroid after the onset.
    zero = 0
    if sos is not None:
        h = signal.sosfilt(sos, np.r_[1.0, np.zeros(int(2 * rate) - 1)])
        zero = round(float(np.sum(np.arange(len(h)) * h ** 2) / np.sum(h ** 2)))
    total = curve[0]
    moment = np.sum((np.arange(cross) - zero) * kept) + at_cross * ((cross - zero) / rate_per_sample + 1 / rate_per_sample ** 2)

    def early(limit_sec):
        limit = zero + limit_sec * rate
        whole = int(np.floor(limit))
        return kept[:whole].sum() + (limit - whole) * kept[whole]

    # The onset lies 20 dB below the peak, so it must lie above the noise; the early
    # part must end before the decay meets the noise.
    out.update(c50=None, c80=None, d50=None, ts=None)
    if peak - noise < 20:
        return out
    if zero + 0.05 * rate < cross:
        e50 = early(0.05)
        out.update(c50=10 * np.log10(e50 / (total - e50)), d50=e50 / total)
    if zero + 0.08 * rate < cross:
        e80 = early(0.08)
        out.update(c80=10 * np.log10(e80 / (total - e80)))
    out['ts'] = moment / total / rate
    return out


def main():
    rate, onset_start, onset_end = float(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    bands = json.loads(sys.argv[4])
    ir = np.frombuffer(sys.stdin.buffer.read(), dtype='<f8')
    first = onset(ir, onset_start, onset_end)
    results = []
    for low, high, end in bands:
        sos = None if low is None else signal.butter(3, [low, high], btype='bandpass', fs=rate, output='sos')
        results.append(band_values(ir, onset_start, end, first, sos, rate))
    json.dump(results, sys.stdout, default=float)


main()
