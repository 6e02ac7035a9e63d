// Speed of the spectral unit against references timed in the same run:
//   fft_core forward at every size 2^8 ... 2^20 against FFTW3 (FFTW_MEASURE
//   plan, same direction, in place, made before timing with no wisdom), and
//   its accuracy at 2^20;
//   doDeconvolution (10 s recording by a 10 s sweep, N = 2^20) and
//   applyFirToSweep (480000 samples, 8191 taps) against the same arithmetic
//   on FFTW's real transforms (plans and buffers made once, outside the
//   timing), and against NumPy/SciPy's routes for the same results, timed by
//   a Python child process (scipy.fft real transforms, numpy.fft,
//   scipy.signal.fftconvolve, oaconvolve).
// Our side and FFTW's are timed in interleaved rounds and every ratio is the
// median of the per-round ratios, so that other work on the machine, which
// moves the absolute times, affects both alike.
//
// Usage: bench_fft [--python INTERPRETER] [--only fft|routines]
// (default: python3; it needs NumPy and SciPy, otherwise the SciPy column
// reads "n/a")
#include <fftw3.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "spectral.h"
#include "spectral_workspace.h"

namespace {

using Clock = std::chrono::steady_clock;
using Complex = std::complex<double>;

constexpr double kPi = 3.14159265358979323846;

double seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

long minorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// ---------------------------------------------------------------- fft_core

// Mean time of `inner` back-to-back transforms; the data are reset before
// each round so that repeated forward transforms cannot overflow.
template <typename Reset, typename Run>
double timeRound(int inner, Reset&& reset, Run&& run) {
  reset();
  const auto start = Clock::now();
  for (int i = 0; i < inner; ++i) run();
  return seconds(start) / inner;
}

void benchFft() {
  std::printf(
      "fft_core forward against FFTW (FFTW_MEASURE, in place; our data in a plain\n"
      "ComplexSpectrum as callers pass it, FFTW's from fftw_malloc); medians of\n"
      "interleaved rounds\n");
  std::printf("  %-6s %12s %12s %8s  %s\n", "N", "fft_core us", "FFTW us", "ratio",
              "our data's address mod 32");
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (unsigned bits = 8; bits <= 20; ++bits) {
    const std::size_t n = std::size_t{1} << bits;
    sorvanti::ComplexSpectrum input(n);
    for (auto& v : input) v = {uniform(rng), uniform(rng)};

    // Our forward transform carries the positive exponent, FFTW's BACKWARD.
    fftw_forget_wisdom();
    auto* buffer = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * n));
    fftw_plan plan =
        fftw_plan_dft_1d(static_cast<int>(n), buffer, buffer, FFTW_BACKWARD, FFTW_MEASURE);
    sorvanti::ComplexSpectrum data(n);
    // Repeated forward transforms grow the data by sqrt(N) a call: 64 calls
    // stay far from overflow at every size here.
    const int inner = static_cast<int>(std::clamp<std::size_t>((std::size_t{1} << 19) / n, 1, 64));
    const int rounds = bits <= 16 ? 61 : 15;
    std::vector<double> ours, theirs, ratios;
    for (int r = 0; r < rounds; ++r) {
      const double own = timeRound(
          inner, [&] { std::copy(input.begin(), input.end(), data.begin()); },
          [&] { sorvanti::fft_core(data, false); });
      const double fftw = timeRound(
          inner, [&] { std::memcpy(buffer, input.data(), sizeof(fftw_complex) * n); },
          [&] { fftw_execute(plan); });
      ours.push_back(own);
      theirs.push_back(fftw);
      ratios.push_back(own / fftw);
    }
    fftw_destroy_plan(plan);
    fftw_free(buffer);
    std::printf("  2^%-4u %12.2f %12.2f %8.2f  %u\n", bits, median(ours) * 1e6,
                median(theirs) * 1e6, median(ratios),
                static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(data.data()) % 32));
  }
}

// Forward against FFTW in long double and a forward-inverse round trip.
void fftAccuracy() {
  const std::size_t n = std::size_t{1} << 20;
  std::mt19937_64 rng(20);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  sorvanti::ComplexSpectrum x(n);
  for (auto& v : x) v = {uniform(rng), uniform(rng)};
  std::vector<std::complex<long double>> in(x.begin(), x.end()), out(n);
  fftwl_plan plan =
      fftwl_plan_dft_1d(static_cast<int>(n), reinterpret_cast<fftwl_complex*>(in.data()),
                        reinterpret_cast<fftwl_complex*>(out.data()), FFTW_BACKWARD, FFTW_ESTIMATE);
  fftwl_execute(plan);
  fftwl_destroy_plan(plan);
  sorvanti::ComplexSpectrum y = x;
  sorvanti::fft_core(y, false);
  long double error = 0, norm = 0;
  for (std::size_t i = 0; i < n; ++i) {
    error += std::norm(std::complex<long double>(y[i]) - out[i]);
    norm += std::norm(out[i]);
  }
  sorvanti::fft_core(y, true);
  double worst = 0;
  for (std::size_t i = 0; i < n; ++i) worst = std::max(worst, std::abs(y[i] - x[i]));
  std::printf(
      "  accuracy at 2^20 (uniform input in [-1, 1]): forward %.1e relative L2 from a\n"
      "  long-double FFT, round trip %.1e largest error\n",
      static_cast<double>(std::sqrt(error / norm)), worst);
}

// ---------------------------------------------------------------- routines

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

double finiteOrZero(double v) { return std::isfinite(v) ? v : 0.0; }

// The routines' arithmetic on FFTW's real transforms: copy in with zero
// padding, r2c, the bin-wise step, c2r, 1/N and the clean-up of non-finite
// samples into the caller's vector, as the routines do.
class FftwRoutines {
 public:
  explicit FftwRoutines(std::size_t n)
      : n_(n),
        real_(fftw_alloc_real(n)),
        first_(fftw_alloc_complex(n / 2 + 1)),
        second_(fftw_alloc_complex(n / 2 + 1)) {
    fftw_forget_wisdom();
    const int size = static_cast<int>(n);
    forwardFirst_ = fftw_plan_dft_r2c_1d(size, real_, first_, FFTW_MEASURE);
    forwardSecond_ = fftw_plan_dft_r2c_1d(size, real_, second_, FFTW_MEASURE);
    inverse_ = fftw_plan_dft_c2r_1d(size, first_, real_, FFTW_MEASURE);
  }
  ~FftwRoutines() {
    fftw_destroy_plan(forwardFirst_);
    fftw_destroy_plan(forwardSecond_);
    fftw_destroy_plan(inverse_);
    fftw_free(real_);
    fftw_free(first_);
    fftw_free(second_);
  }

  void deconvolve(std::vector<double>& recording, const std::vector<double>& stimulus,
                  double lambda) {
    load(recording);
    fftw_execute(forwardFirst_);
    load(stimulus);
    fftw_execute(forwardSecond_);
    const std::size_t half = n_ / 2;
    auto norm = [](const fftw_complex& c) { return c[0] * c[0] + c[1] * c[1]; };
    double power = norm(second_[0]) + norm(second_[half]);
    for (std::size_t k = 1; k < half; ++k) power += 2.0 * norm(second_[k]);
    const double epsilon = std::max(lambda * (power / static_cast<double>(n_)), 1e-30);
    for (std::size_t k = 0; k <= half; ++k) {
      const double reciprocal = 1.0 / (norm(second_[k]) + epsilon);
      const double sr = second_[k][0] * reciprocal, si = -second_[k][1] * reciprocal;
      const double rr = first_[k][0], ri = first_[k][1];
      first_[k][0] = rr * sr - ri * si;
      first_[k][1] = rr * si + ri * sr;
    }
    fftw_execute(inverse_);
    store(recording, n_);
  }

  void convolve(std::vector<double>& signal, const std::vector<double>& taps, bool keepTail) {
    load(signal);
    fftw_execute(forwardFirst_);
    load(taps);
    fftw_execute(forwardSecond_);
    for (std::size_t k = 0; k <= n_ / 2; ++k) {
      const double ar = first_[k][0], ai = first_[k][1];
      const double br = second_[k][0], bi = second_[k][1];
      first_[k][0] = ar * br - ai * bi;
      first_[k][1] = ar * bi + ai * br;
    }
    fftw_execute(inverse_);
    store(signal, keepTail ? signal.size() + taps.size() - 1 : signal.size());
  }

 private:
  void load(const std::vector<double>& samples) {
    std::copy(samples.begin(), samples.end(), real_);
    std::fill(real_ + samples.size(), real_ + n_, 0.0);
  }
  void store(std::vector<double>& out, std::size_t count) {
    out.resize(count);
    const double scale = 1.0 / static_cast<double>(n_);
    for (std::size_t i = 0; i < count; ++i) out[i] = finiteOrZero(real_[i] * scale);
  }

  std::size_t n_;
  double* real_;
  fftw_complex* first_;
  fftw_complex* second_;
  fftw_plan forwardFirst_, forwardSecond_, inverse_;
};

struct SciPyTimes {
  double deconvolution = -1;  // fastest route, ms
  double convolution = -1;
  std::string deconvolutionRoute, convolutionRoute;
};

// Runs the NumPy/SciPy twins of both routines in a child interpreter: the
// median of each route, and the fastest route of each routine.
SciPyTimes scipyMilliseconds(const std::string& python) {
  const char* script = R"PY(
import time, numpy as np, scipy.fft as sf, scipy.signal as ss
def median_ms(f, reps=11):
    f()
    times = []
    for _ in range(reps):
        t = time.perf_counter(); f(); times.append(time.perf_counter() - t)
    return sorted(times)[reps // 2] * 1e3
rng = np.random.default_rng(3)
rec = rng.uniform(-1, 1, 480000); stim = rng.uniform(-1, 1, 480000); n = 1 << 20
def deconvolve(fft):
    r = fft.rfft(rec, n); s = fft.rfft(stim, n)
    p = np.abs(s) ** 2
    eps = max(1e-6 * (2 * p.sum() - p[0] - p[-1]) / n, 1e-30)
    out = fft.irfft(r * np.conj(s) / (p + eps), n)
    return np.where(np.isfinite(out), out, 0.0)
sig = rng.uniform(-1, 1, 480000); taps = rng.uniform(-1, 1, 8191)
def clean(out): return np.where(np.isfinite(out), out, 0.0)
d = {"scipy.fft": median_ms(lambda: deconvolve(sf)), "numpy.fft": median_ms(lambda: deconvolve(np.fft))}
c = {"fftconvolve": median_ms(lambda: clean(ss.fftconvolve(sig, taps))),
     "oaconvolve": median_ms(lambda: clean(ss.oaconvolve(sig, taps)))}
bd = min(d, key=d.get); bc = min(c, key=c.get)
print(d[bd], bd, c[bc], bc)
)PY";
  const std::string command = python + " -c '" + script + "' 2>/dev/null";
  SciPyTimes times;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return times;
  char deconvolutionRoute[64] = {}, convolutionRoute[64] = {};
  if (std::fscanf(pipe, "%lf %63s %lf %63s", &times.deconvolution, deconvolutionRoute,
                  &times.convolution, convolutionRoute) != 4) {
    times = SciPyTimes{};
  } else {
    times.deconvolutionRoute = deconvolutionRoute;
    times.convolutionRoute = convolutionRoute;
  }
  pclose(pipe);
  return times;
}

struct RoutineTimes {
  double ours = 0, fftw = 0, ratio = 0, worstRatio = 0;
  double oursFaults = 0, fftwFaults = 0;  // minor page faults per call
};

template <typename Ours, typename Fftw>
RoutineTimes compareRoutine(int rounds, Ours&& ours, Fftw&& fftw) {
  ours();  // the first call of each maps its memory
  fftw();
  std::vector<double> own, theirs, ratios;
  long ownFaults = 0, theirFaults = 0;
  for (int r = 0; r < rounds; ++r) {
    long faults = minorFaults();
    auto start = Clock::now();
    ours();
    own.push_back(seconds(start));
    ownFaults += minorFaults() - faults;
    faults = minorFaults();
    start = Clock::now();
    fftw();
    theirs.push_back(seconds(start));
    theirFaults += minorFaults() - faults;
    ratios.push_back(own.back() / theirs.back());
  }
  RoutineTimes t;
  t.ours = median(own) * 1e3;
  t.fftw = median(theirs) * 1e3;
  t.ratio = median(ratios);
  t.worstRatio = *std::max_element(ratios.begin(), ratios.end());
  t.oursFaults = static_cast<double>(ownFaults) / rounds;
  t.fftwFaults = static_cast<double>(theirFaults) / rounds;
  return t;
}

void printRoutine(const char* name, const RoutineTimes& t, double scipyMs,
                  const std::string& route) {
  std::printf("  %-38s %8.2f %8.2f %6.2f (worst round %.2f)", name, t.ours, t.fftw, t.ratio,
              t.worstRatio);
  if (scipyMs > 0) {
    std::printf(" %9.2f %6.2f  %s\n", scipyMs, t.ours / scipyMs, route.c_str());
  } else {
    std::printf(" %9s %6s\n", "n/a", "n/a");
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

  std::vector<double> work, twin;
  FftwRoutines deconvolutionTwin(sorvanti::deconvolutionSize(recording.size(), sweep.size()));
  const RoutineTimes deconvolution = compareRoutine(
      15,
      [&] {
        work = recording;
        sorvanti::doDeconvolution(work, sweep, 1e-6);
      },
      [&] {
        twin = recording;
        deconvolutionTwin.deconvolve(twin, sweep, 1e-6);
      });
  double largest = 0, difference = 0;
  for (std::size_t i = 0; i < work.size(); ++i) {
    largest = std::max(largest, std::fabs(twin[i]));
    difference = std::max(difference, std::fabs(work[i] - twin[i]));
  }
  const double deconvolutionDifference = difference / largest;

  FftwRoutines convolutionTwin(sorvanti::convolutionSize(sweep.size(), taps.size()));
  const RoutineTimes convolution = compareRoutine(
      15,
      [&] {
        work = sweep;
        sorvanti::applyFirToSweep(work, taps, true);
      },
      [&] {
        twin = sweep;
        convolutionTwin.convolve(twin, taps, true);
      });
  largest = difference = 0;
  for (std::size_t i = 0; i < work.size(); ++i) {
    largest = std::max(largest, std::fabs(twin[i]));
    difference = std::max(difference, std::fabs(work[i] - twin[i]));
  }
  const double convolutionDifference = difference / largest;
  const std::size_t cached = sorvanti::detail::cachedWorkspaceBytes();

  const SciPyTimes scipy = scipyMilliseconds(python);
  std::printf(
      "\nRoutines against the same arithmetic on FFTW's real transforms and against\n"
      "NumPy/SciPy's fastest route (medians, ms; ratios < 1 are faster)\n");
  std::printf("  %-38s %8s %8s %6s %20s %9s %6s\n", "", "ours", "FFTW", "ratio", "", "SciPy",
              "ratio");
  printRoutine("doDeconvolution 480000 / 480000, N 2^20", deconvolution, scipy.deconvolution,
               scipy.deconvolutionRoute);
  printRoutine("applyFirToSweep 480000 x 8191 taps", convolution, scipy.convolution,
               scipy.convolutionRoute);
  std::printf("  largest difference from the FFTW twin, relative to its peak: %.1e and %.1e\n",
              deconvolutionDifference, convolutionDifference);
  std::printf(
      "  minor page faults per call, ours / FFTW twin: deconvolution %.0f / %.0f, FIR "
      "%.0f / %.0f\n",
      deconvolution.oursFaults, deconvolution.fftwFaults, convolution.oursFaults,
      convolution.fftwFaults);
  std::printf("  work space kept for reuse after the calls: %.1f MiB\n",
              static_cast<double>(cached) / (1 << 20));
}

}  // namespace

int main(int argc, char** argv) {
  std::string python = "python3", only;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--python") == 0) python = argv[i + 1];
    if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
  }
  if (only != "routines") {
    benchFft();
    fftAccuracy();
  }
  if (only != "fft") benchRoutines(python);
  return 0;
}
