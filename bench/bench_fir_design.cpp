// generateFirLite against references measured in the same run:
//  - scipy.signal.firwin2 for the same target (the gain at every table point,
//    1 outside the corrected band and below the crossover), timed in a
//    Python child process that stays up, in rounds interleaved with ours; the
//    ratio is the median of the per-round ratios (skipped when SciPy is
//    missing);
//  - the literal evaluation of the design (a linear scan of the table for
//    every bin, a power of ten per bin, one inverse fft_core of N points, a
//    cosine per tap), the form the design's results are defined by, which
//    also gives the largest difference of our taps from it.
// Timings on a shared machine are noisy: the ratios are the figures to read.
//
//   cmake -S . -B build/bench -DSORVANTI_BENCH=ON && cmake --build build/bench
//   build/bench/bench/bench_fir_design [--python INTERPRETER]
#include "fir_design.h"
#include "fir_design_basic.h"
#include "spectral.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using sorvanti::FirDesignRequest;

double medianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double medianMs(const std::function<void()>& run, int repetitions) {
  std::vector<double> times;
  for (int i = 0; i < repetitions; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  return medianOf(times);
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
            level = r.mags[i - 1] + (f - r.freqs[i - 1]) / (r.freqs[i] - r.freqs[i - 1]) *
                                        (r.mags[i] - r.mags[i - 1]);
            break;
          }
        }
      }
      if (!(r.hybridMode && f < r.crossoverFreq))
        gain = std::pow(10.0, std::min(r.maxBoostDb, -level) / 20.0);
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

double largestDifference(const std::vector<double>& ours, const std::vector<double>& reference) {
  double largest = 0, difference = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    largest = std::max(largest, std::fabs(reference[i]));
    difference = std::max(difference, std::fabs(ours[i] - reference[i]));
  }
  return difference / largest;
}

// A Python interpreter kept running: each request "taps points repetitions"
// on its input gets the median time of scipy.signal.firwin2 for the same
// target, in ms, on its output.
class Firwin2 {
 public:
  explicit Firwin2(const std::string& python) {
    static const char* script =
        "import sys, time, numpy as np, scipy.signal as ss\n"
        "print('ready', flush=True)\n"
        "for line in sys.stdin:\n"
        "  taps, n, reps = map(int, line.split()); fs = 48000.0\n"
        "  f = 10.0*2400.0**(np.arange(n)/(n-1)); m = 10.0*np.sin(np.arange(n))\n"
        "  g = 10.0**(np.minimum(9.0, -m)/20.0); g[(f < 150) | (f > 20000)] = 1.0\n"
        "  keep = f < fs/2\n"
        "  freq = np.concatenate(([0.0], f[keep], [fs/2])); gain = np.concatenate(([1.0], g[keep], [1.0]))\n"
        "  ts = []\n"
        "  for _ in range(reps):\n"
        "    t = time.perf_counter(); ss.firwin2(taps, freq, gain, fs=fs, window='hann'); ts.append(time.perf_counter() - t)\n"
        "  print(sorted(ts)[reps // 2] * 1e3, flush=True)\n";
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(toChild[0], 0);
      dup2(fromChild[1], 1);
      close(toChild[1]);
      close(fromChild[0]);
      std::freopen("/dev/null", "w", stderr);
      execlp(python.c_str(), python.c_str(), "-c", script, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    input_ = fdopen(toChild[1], "w");
    output_ = fdopen(fromChild[0], "r");
    char word[16] = {};
    ready_ = output_ != nullptr && std::fscanf(output_, "%15s", word) == 1 &&
             std::strcmp(word, "ready") == 0;
  }
  ~Firwin2() {
    if (input_ != nullptr) std::fclose(input_);
    if (output_ != nullptr) std::fclose(output_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  bool ready() const { return ready_; }
  double medianMs(int taps, size_t points, int repetitions) {
    std::fprintf(input_, "%d %zu %d\n", taps, points, repetitions);
    std::fflush(input_);
    double ms = -1;
    if (std::fscanf(output_, "%lf", &ms) != 1) ready_ = false;
    return ms;
  }

 private:
  pid_t pid_ = -1;
  FILE* input_ = nullptr;
  FILE* output_ = nullptr;
  bool ready_ = false;
};

void againstFirwin2(Firwin2& firwin2) {
  std::printf(
      "\ngenerateFirLite against scipy.signal.firwin2 (hann, hybrid, 48 kHz; medians of 9\n"
      "interleaved rounds; target <= 0.5)\n");
  std::printf("  %-36s %9s %12s %7s %22s\n", "", "ours ms", "firwin2 ms", "ratio",
              "difference from literal");
  for (int taps : {8191, 65535}) {
    for (size_t points : {size_t{200}, size_t{20000}}) {
      const FirDesignRequest r = measuredLike(points, taps, true);
      const int repetitions = taps > 10000 ? 7 : 15;
      std::vector<double> ours, theirs, ratios;
      std::vector<double> fir;
      for (int round = 0; round < 9; ++round) {
        const double own = medianMs([&] { fir = sorvanti::generateFirLite(r).fir; }, repetitions);
        const double scipy = firwin2.ready() ? firwin2.medianMs(taps, points, repetitions) : -1;
        ours.push_back(own);
        theirs.push_back(scipy);
        ratios.push_back(own / scipy);
      }
      const double difference = largestDifference(fir, literalDesign(r));
      char label[64];
      std::snprintf(label, sizeof label, "%d taps, %zu-point table", taps, points);
      if (firwin2.ready()) {
        std::printf("  %-36s %9.3f %12.3f %7.2f %15.1e of peak\n", label, medianOf(ours),
                    medianOf(theirs), medianOf(ratios), difference);
      } else {
        std::printf("  %-36s %9.3f %12s %7s %15.1e of peak\n", label, medianOf(ours), "n/a", "n/a",
                    difference);
      }
    }
  }
}

void againstLiteral(const char* label, const FirDesignRequest& r, int literalRepetitions) {
  std::vector<double> ours;
  const double oursMs = medianMs([&] { ours = sorvanti::generateFirLite(r).fir; }, 21);
  std::vector<double> literal;
  const double literalMs = medianMs([&] { literal = literalDesign(r); }, literalRepetitions);
  std::printf("  %-44s %9.2f %11.2f %9.1fx   max diff %.1e of largest tap\n", label, oursMs,
              literalMs, literalMs / oursMs, largestDifference(ours, literal));
}

}  // namespace

int main(int argc, char** argv) {
  std::string python = "/usr/bin/python3";
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--python") == 0) python = argv[i + 1];
  }
  std::printf("%-46s %9s %11s %10s\n", "design (hann, hybrid, 48 kHz)", "ours ms", "literal ms",
              "speed-up");
  againstLiteral("1001 taps, 1000-point table (N = 65536)", measuredLike(1000, 1001, true), 5);
  againstLiteral("1001 taps, 1000 points unsorted", measuredLike(1000, 1001, false), 5);
  againstLiteral("65535 taps, 20000-point table (N = 2^18)", measuredLike(20000, 65535, true), 3);
  againstLiteral("65535 taps, 20000 points unsorted", measuredLike(20000, 65535, false), 3);

  Firwin2 firwin2(python);
  if (!firwin2.ready())
    std::printf("\nscipy.signal.firwin2 not available through %s\n", python.c_str());
  againstFirwin2(firwin2);

  FirDesignRequest target = measuredLike(20000, 65535, true);
  const double basicMs = medianMs(
      [&] { sorvanti::basic::generateFirLite(target.freqs, target.mags, 48000, 65535, "hann"); },
      21);
  target.sampleRate = std::numeric_limits<double>::quiet_NaN();
  const double nanRateMs = medianMs([&] { sorvanti::generateFirLite(target); }, 5);
  std::printf(
      "\n65535 taps, 20000-point table: basic build %.2f ms; with a NaN sampleRate %.2f ms\n",
      basicMs, nanRateMs);
  const FirDesignRequest largest = measuredLike(20000, 4194303, true);
  std::printf("largest design allowed, %d taps (N = 2^24): %.0f ms\n", largest.numTaps,
              medianMs([&] { sorvanti::generateFirLite(largest); }, 3));
  return 0;
}
