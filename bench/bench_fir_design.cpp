// generateFirLite against two references measured in the same run:
//  - the literal evaluation of the design (a linear scan of the table for
//    every bin, a power of ten per bin, one inverse fft_core of N points, a
//    cosine per tap), the form the design's results are defined by;
//  - scipy.signal.firwin2 for the same target (run through /usr/bin/python3,
//    timed there; skipped when SciPy is missing).
// Prints medians in ms and the ratios. Timings on a shared machine are noisy:
// run it a few times.
//
//   cmake -S . -B build/bench -DSORVANTI_BENCH=ON && cmake --build build/bench
//   build/bench/bench/bench_fir_design
#include "fir_design.h"
#include "fir_design_basic.h"
#include "spectral.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using sorvanti::FirDesignRequest;

double medianMs(const std::function<void()>& run, int repetitions) {
  std::vector<double> times;
  for (int i = 0; i < repetitions; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The design step by step as defined, with no shortcut.
std::vector<double> literalDesign(const FirDesignRequest& r) {
  const uint32_t taps = sorvanti::designTapCount(r.numTaps);
  const uint32_t size = sorvanti::designSize(taps);
  const size_t n = r.freqs.size();
  sorvanti::ComplexSpectrum spectrum(size);
  for (uint32_t k = 1; k < size / 2; ++k) {
    const double f = r.sampleRate * double(k) / double(size);
    double gain = 1;
    if (!(f < 20 || f > 20000)) {
      double level = 0;
      if (n == 0) {
        level = 0;
      } else if (f <= r.freqs[0]) {
        level = r.mags[0];
      } else if (f >= r.freqs[n - 1]) {
        level = r.mags[n - 1];
      } else {
        for (size_t i = 1; i < n; ++i) {
          if (r.freqs[i - 1] <= f && f <= r.freqs[i]) {
            level = r.mags[i - 1] + (f - r.freqs[i - 1]) / (r.freqs[i] - r.freqs[i - 1]) * (r.mags[i] - r.mags[i - 1]);
            break;
          }
        }
      }
      if (!(r.hybridMode && f < r.crossoverFreq)) gain = std::pow(10.0, std::min(r.maxBoostDb, -level) / 20.0);
    }
    spectrum[k] = spectrum[size - k] = gain;
  }
  sorvanti::fft_core(spectrum, true);
  const sorvanti::FirWindow window = sorvanti::windowFromName(r.windowName);
  const uint32_t h = (taps - 1) / 2;
  std::vector<double> fir(taps);
  for (uint32_t l = 0; l < taps; ++l) {
    double v = spectrum[(l + size - h) % size].real() *
               sorvanti::windowWeight(window, 6.283185307179586 * l / double(taps - 1));
    if (!std::isfinite(v) || std::fabs(v) < 1e-15) v = 0;
    fir[l] = v;
  }
  return fir;
}

FirDesignRequest measuredLike(size_t points, int32_t numTaps, bool sorted) {
  FirDesignRequest r;
  r.sampleRate = 48000;
  r.numTaps = numTaps;
  r.windowName = "hann";
  for (size_t i = 0; i < points; ++i) {
    r.freqs.push_back(10.0 * std::pow(2400.0, double(i) / double(points - 1)));
    r.mags.push_back(10.0 * std::sin(double(i)));
  }
  if (!sorted) {
    std::mt19937 random(1);
    std::shuffle(r.freqs.begin() + 1, r.freqs.end() - 1, random);
  }
  return r;
}

// firwin2 on the same table: the target gain at each point (1 below the
// crossover and outside 20 ... 20000 Hz, the limited inverse level inside).
double firwin2Ms(size_t points, int32_t numTaps) {
  const std::string script =
      "import numpy as np, scipy.signal as ss, time\n"
      "n=" + std::to_string(points) + "; fs=48000.0\n"
      "f=10.0*2400.0**(np.arange(n)/(n-1)); m=10.0*np.sin(np.arange(n))\n"
      "g=10.0**(np.minimum(9.0,-m)/20.0); g[(f<150)|(f>20000)]=1.0\n"
      "keep=f<fs/2; freq=np.concatenate(([0.0],f[keep],[fs/2])); gain=np.concatenate(([1.0],g[keep],[1.0]))\n"
      "ts=[]\n"
      "for _ in range(21):\n"
      "  t=time.perf_counter(); ss.firwin2(" + std::to_string(numTaps) +
      ",freq,gain,fs=fs,window='hann'); ts.append(time.perf_counter()-t)\n"
      "print(sorted(ts)[10]*1e3)\n";
  const std::string command = "/usr/bin/python3 -c \"" + script + "\" 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  double ms = -1;
  if (std::fscanf(pipe, "%lf", &ms) != 1) ms = -1;
  pclose(pipe);
  return ms;
}

void compare(const char* label, const FirDesignRequest& r, int literalRepetitions) {
  std::vector<double> ours;
  const double oursMs = medianMs([&] { ours = sorvanti::generateFirLite(r).fir; }, 21);
  std::vector<double> literal;
  const double literalMs = medianMs([&] { literal = literalDesign(r); }, literalRepetitions);
  double largest = 0, difference = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    largest = std::max(largest, std::fabs(literal[i]));
    difference = std::max(difference, std::fabs(ours[i] - literal[i]));
  }
  std::printf("%-44s %9.2f %11.2f %9.1fx   max diff %.1e of largest tap\n", label, oursMs,
              literalMs, literalMs / oursMs, difference / largest);
}

}  // namespace

int main() {
  std::printf("%-44s %9s %11s %10s\n", "design (hann, hybrid, 48 kHz)", "ours ms", "literal ms", "speed-up");
  compare("1001 taps, 1000-point table (N = 65536)", measuredLike(1000, 1001, true), 5);
  compare("1001 taps, 1000 points unsorted", measuredLike(1000, 1001, false), 5);
  compare("65535 taps, 20000-point table (N = 2^18)", measuredLike(20000, 65535, true), 3);
  compare("65535 taps, 20000 points unsorted", measuredLike(20000, 65535, false), 3);

  const FirDesignRequest target = measuredLike(20000, 65535, true);
  const double oursMs = medianMs([&] { sorvanti::generateFirLite(target); }, 21);
  const double basicMs = medianMs([&] {
    sorvanti::basic::generateFirLite(target.freqs, target.mags, 48000, 65535, "hann");
  }, 21);
  const double scipyMs = firwin2Ms(20000, 65535);
  std::printf("\n65535 taps, 20000-point table: ours %.2f ms, basic build %.2f ms", oursMs, basicMs);
  if (scipyMs > 0) {
    std::printf(", scipy.signal.firwin2 %.2f ms: ours / firwin2 = %.2f (target <= 1)\n",
                scipyMs, oursMs / scipyMs);
  } else {
    std::printf(", scipy.signal.firwin2 not available\n");
  }

  const FirDesignRequest largest = measuredLike(20000, 4194303, true);
  std::printf("largest design allowed, %d taps (N = 2^24): %.0f ms\n", largest.numTaps,
              medianMs([&] { sorvanti::generateFirLite(largest); }, 3));
  return 0;
}
