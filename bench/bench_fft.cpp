// Speed of the spectral unit against references timed in the same run:
//   fft_core forward at 2^10, 2^14, 2^17, 2^20 against FFTW3 (FFTW_MEASURE
//   plan, same direction, made before timing);
//   doDeconvolution (10 s recording by a 10 s sweep, N = 2^20) and
//   applyFirToSweep (480000 samples, 8191 taps) against the same computation
//   in NumPy/SciPy, timed by a Python child process.
// Every figure is the median of several repetitions; the ratios are what to
// read, since other work on the machine moves the absolute times.
//
// Usage: bench_fft [--python INTERPRETER]   (default: python3; it needs NumPy
// and SciPy, otherwise the SciPy column reads "n/a")
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "spectral.h"

namespace {

using Clock = std::chrono::steady_clock;
using Complex = std::complex<double>;

constexpr double kPi = 3.14159265358979323846;

template <typename F>
double medianSeconds(int repetitions, F&& run) {
  std::vector<double> times;
  for (int r = 0; r < repetitions; ++r) {
    const auto start = Clock::now();
    run();
    times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Median over repetitions of the mean time of `inner` back-to-back runs, so
// that small transforms are not lost in the clock's resolution.
template <typename F>
double perCallSeconds(std::size_t n, F&& run) {
  const int inner = static_cast<int>(std::max<std::size_t>(1, (std::size_t{1} << 22) / n));
  const int repetitions = n >= (std::size_t{1} << 20) ? 31 : 15;
  return medianSeconds(repetitions, [&] {
           for (int i = 0; i < inner; ++i) run();
         }) /
         inner;
}

void benchFft() {
  std::printf("fft_core forward against FFTW (FFTW_MEASURE, in place like fft_core;\n"
              "the out-of-place time is shown for information)\n");
  std::printf("  %-6s %12s %12s %8s %16s\n", "N", "fft_core us", "FFTW us", "ratio",
              "FFTW out-of-place");
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (unsigned bits : {10u, 14u, 17u, 20u}) {
    const std::size_t n = std::size_t{1} << bits;
    sorvanti::ComplexSpectrum input(n);
    for (auto& v : input) v = {uniform(rng), uniform(rng)};

    // Our forward transform carries the positive exponent, FFTW's BACKWARD.
    auto* buffer = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * n));
    fftw_plan plan = fftw_plan_dft_1d(static_cast<int>(n), buffer, buffer, FFTW_BACKWARD,
                                      FFTW_MEASURE);
    std::memcpy(buffer, input.data(), sizeof(fftw_complex) * n);
    const double fftwTime = perCallSeconds(n, [&] { fftw_execute(plan); });
    fftw_destroy_plan(plan);
    auto* output = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * n));
    plan = fftw_plan_dft_1d(static_cast<int>(n), buffer, output, FFTW_BACKWARD, FFTW_MEASURE);
    std::memcpy(buffer, input.data(), sizeof(fftw_complex) * n);
    const double outOfPlaceTime = perCallSeconds(n, [&] { fftw_execute(plan); });
    fftw_destroy_plan(plan);
    fftw_free(output);
    fftw_free(buffer);

    sorvanti::ComplexSpectrum data = input;
    const double ownTime = perCallSeconds(n, [&] { sorvanti::fft_core(data, false); });
    std::printf("  2^%-4u %12.1f %12.1f %8.2f %13.1f us\n", bits, ownTime * 1e6, fftwTime * 1e6,
                ownTime / fftwTime, outOfPlaceTime * 1e6);
  }
}

// The module's own sweep shape (10 Hz to 21600 Hz), enough to give the
// deconvolution a realistic spectrum.
std::vector<double> logSweep(std::size_t count, double sampleRate) {
  const double f1 = 10.0, f2 = 21600.0;
  const double duration = static_cast<double>(count) / sampleRate;
  const double k = std::log(f2 / f1);
  std::vector<double> sweep(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / sampleRate;
    sweep[i] = 0.707 * std::sin(2 * kPi * f1 * duration / k * (std::exp(t / duration * k) - 1));
  }
  return sweep;
}

// Runs the SciPy twin of both routines in a child interpreter; returns the
// two medians in milliseconds, or negative values when it is not available.
std::pair<double, double> scipyMilliseconds(const std::string& python) {
  const char* script = R"PY(
import time, numpy as np, scipy.fft as sf, scipy.signal as ss
def median_ms(f, reps=9):
    times = []
    for _ in range(reps):
        t = time.perf_counter(); f(); times.append(time.perf_counter() - t)
    return sorted(times)[reps // 2] * 1e3
rng = np.random.default_rng(3)
rec = rng.uniform(-1, 1, 480000); stim = rng.uniform(-1, 1, 480000); n = 1 << 20
def deconvolve():
    r = sf.rfft(rec, n); s = sf.rfft(stim, n)
    p = np.abs(s) ** 2
    eps = max(1e-6 * (2 * p.sum() - p[0] - p[-1]) / n, 1e-30)
    out = sf.irfft(r * np.conj(s) / (p + eps), n)
    return np.where(np.isfinite(out), out, 0.0)
sig = rng.uniform(-1, 1, 480000); taps = rng.uniform(-1, 1, 8191)
def convolve():
    out = ss.fftconvolve(sig, taps)
    return np.where(np.isfinite(out), out, 0.0)
print(median_ms(deconvolve), median_ms(convolve))
)PY";
  const std::string command = python + " -c '" + script + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, -1};
  double deconvolution = -1, convolution = -1;
  if (std::fscanf(pipe, "%lf %lf", &deconvolution, &convolution) != 2) {
    deconvolution = convolution = -1;
  }
  pclose(pipe);
  return {deconvolution, convolution};
}

void printRow(const char* name, double ownMs, double scipyMs) {
  if (scipyMs > 0) {
    std::printf("  %-40s %10.1f %10.1f %8.2f\n", name, ownMs, scipyMs, ownMs / scipyMs);
  } else {
    std::printf("  %-40s %10.1f %10s %8s\n", name, ownMs, "n/a", "n/a");
  }
}

void benchRoutines(const std::string& python) {
  const double sampleRate = 48000.0;
  const std::vector<double> sweep = logSweep(480000, sampleRate);
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::vector<double> recording(480000);
  for (std::size_t i = 0; i < recording.size(); ++i) {
    recording[i] = 0.3 * sweep[i] + 1e-3 * uniform(rng);
  }
  std::vector<double> taps(8191);
  for (auto& t : taps) t = uniform(rng);

  std::vector<double> work;
  const double deconvolutionMs = 1e3 * medianSeconds(9, [&] {
    work = recording;
    sorvanti::doDeconvolution(work, sweep, 1e-6);
  });
  const double convolutionMs = 1e3 * medianSeconds(9, [&] {
    work = sweep;
    sorvanti::applyFirToSweep(work, taps, true);
  });
  const auto [scipyDeconvolution, scipyConvolution] = scipyMilliseconds(python);
  std::printf("\nRoutines against NumPy/SciPy (medians, ms; ratio < 1 is faster)\n");
  std::printf("  %-40s %10s %10s %8s\n", "", "ours", "SciPy", "ratio");
  printRow("doDeconvolution 480000 / 480000, N 2^20", deconvolutionMs, scipyDeconvolution);
  printRow("applyFirToSweep 480000 x 8191 taps", convolutionMs, scipyConvolution);
}

}  // namespace

int main(int argc, char** argv) {
  std::string python = "python3";
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--python") == 0) python = argv[i + 1];
  }
  benchFft();
  benchRoutines(python);
  return 0;
}
