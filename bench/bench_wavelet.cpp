// Wavelet map of one second of noise at 48 kHz (3200 frames x 80 rows), timed
// against two references measured in the same run:
//   - the literal evaluation, one exponential and one cosine-sine pair per
//     term, on one thread;
//   - PyWavelets' pywt.cwt(..., method='fft') with a complex Morlet of the
//     same width on the same signal (bench/pywt_cwt.py, run with the Python
//     named by SORVANTI_PYTHON, default /usr/bin/python3).
// Every figure is the median of several runs, since the machine may be busy.
// Targets: the vector kernel on one thread at least 80x the literal
// evaluation; all cores below half of PyWavelets' time.
//
// Arguments: [rounds, default 3] [runs of each other figure per round, default 5]
#include "wavelet.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using sorvanti::WaveletMap;
using sorvanti::WaveletSettings;

constexpr double kSampleRate = 48000;

double seconds(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : 0.5 * (values[mid - 1] + values[mid]);
}

double medianSeconds(int runs, const std::function<void()>& run) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) times.push_back(seconds(run));
  return median(times);
}

// The sums exactly as the analysis defines them, term by term.
std::vector<double> literalMap(const std::vector<double>& x, double fs) {
  const int n = static_cast<int>(x.size());
  const int frames = std::max(1, n / 15);
  const double top = std::min(0.45 * fs, 20000.0);
  std::vector<double> z;
  z.reserve(80 * static_cast<size_t>(frames));
  for (int i = 0; i < 80; ++i) {
    const double f = 40 * std::pow(top / 40, i / 79.0);
    const double w = 6.283185307179586 * f;
    const double sigma = 6 / w;
    const int d = static_cast<int>(4 * sigma * fs);
    for (int j = 0; j < frames; ++j) {
      double re = 0, im = 0;
      for (int k = -d; k <= d; ++k) {
        const int idx = 15 * j + k;
        if (idx < 0 || idx >= n) continue;
        const double t = k / fs;
        const double g = std::exp(-0.5 * (t / sigma) * (t / sigma));
        re += x[idx] * g * std::cos(w * t);
        im += x[idx] * g * std::sin(w * t);
      }
      z.push_back(20 * std::log10(std::sqrt(re * re + im * im) + 1e-12));
    }
  }
  double peak = -INFINITY;
  for (double v : z) peak = std::max(peak, v);
  for (double& v : z) v -= peak;
  return z;
}

double largestDifference(const std::vector<double>& a, const std::vector<double>& b) {
  double largest = 0;
  for (size_t i = 0; i < a.size(); ++i) largest = std::max(largest, std::fabs(a[i] - b[i]));
  return largest;
}

std::string scriptPath() {
  std::string here = __FILE__;
  const size_t slash = here.find_last_of('/');
  return (slash == std::string::npos ? std::string(".") : here.substr(0, slash)) + "/pywt_cwt.py";
}

// Median seconds of PyWavelets on the same signal, or a negative value when
// Python or PyWavelets is not there.
double pywaveletsSeconds(const std::vector<double>& x, int runs) {
  char path[] = "/tmp/bench_wavelet_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return -1;
  FILE* file = fdopen(fd, "wb");
  std::fwrite(x.data(), sizeof(double), x.size(), file);
  std::fclose(file);
  const char* python = std::getenv("SORVANTI_PYTHON");
  const std::string command = std::string(python ? python : "/usr/bin/python3") + " '" +
                              scriptPath() + "' " + path + " " + std::to_string(kSampleRate) + " " +
                              std::to_string(runs);
  double result = -1;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    if (std::fscanf(pipe, "%lf", &result) != 1) result = -1;
    if (pclose(pipe) != 0) result = -1;
  }
  std::remove(path);
  return result;
}

// One round: the literal evaluation once, then everything else, so that each
// ratio compares timings taken close together on a machine whose load drifts.
struct Round {
  double literal, portable, baseline, fastest, all, four, pywt;
  double largestDiff;
};

Round measureRound(const std::vector<double>& x, int runs) {
  Round round{};
  std::vector<double> literal;
  round.literal = seconds([&] { literal = literalMap(x, kSampleRate); });
  WaveletMap map;
  const auto timed = [&](int count, WaveletSettings settings) {
    const double time =
        medianSeconds(count, [&] { map = sorvanti::computeWaveletMap(x, kSampleRate, settings); });
    round.largestDiff = std::max(round.largestDiff, largestDifference(map.z, literal));
    return time;
  };
  round.portable = timed(runs, {1, sorvanti::WaveletKernel::portable});
  round.baseline = timed(runs, {1, sorvanti::WaveletKernel::baseline});
  round.fastest = timed(runs, {1, sorvanti::WaveletKernel::fastest});
  round.all = timed(2 * runs, {});
  // Four maps at once, as the host's default pool of four threads would run
  // them: they share the cores rather than each starting a thread per core.
  round.four = medianSeconds(runs, [&] {
    std::vector<std::future<WaveletMap>> calls;
    for (int i = 0; i < 4; ++i) {
      calls.push_back(std::async(std::launch::async,
                                 [&] { return sorvanti::computeWaveletMap(x, kSampleRate); }));
    }
    for (auto& call : calls) call.get();
  });
  round.pywt = pywaveletsSeconds(x, runs);
  return round;
}

double medianOf(const std::vector<Round>& rounds,
                const std::function<double(const Round&)>& figure) {
  std::vector<double> values;
  for (const Round& round : rounds) values.push_back(figure(round));
  return median(values);
}

}  // namespace

int main(int argc, char** argv) {
  const int roundCount = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

  std::mt19937_64 random(42);
  std::normal_distribution<double> gauss;
  std::vector<double> x(static_cast<size_t>(kSampleRate));
  for (double& v : x) v = gauss(random);

  std::vector<Round> rounds;
  for (int i = 0; i < roundCount; ++i) rounds.push_back(measureRound(x, runs));
  const auto ms = [&](double Round::*field) {
    return 1e3 * medianOf(rounds, [field](const Round& r) { return r.*field; });
  };
  const auto ratio = [&](double Round::*field) {
    return medianOf(rounds, [field](const Round& r) { return r.literal / (r.*field); });
  };

  std::printf(
      "wavelet map, 1 s of noise at 48 kHz, %d hardware threads;\n"
      "medians over %d rounds of: the literal evaluation once, %d runs of each other figure\n",
      static_cast<int>(std::thread::hardware_concurrency()), roundCount, runs);
  std::printf("  literal evaluation, 1 thread     %9.1f ms\n", ms(&Round::literal));
  std::printf("  portable kernel, 1 thread        %9.1f ms  %6.1fx literal\n", ms(&Round::portable),
              ratio(&Round::portable));
  std::printf("  baseline vectors, 1 thread       %9.1f ms  %6.1fx literal\n", ms(&Round::baseline),
              ratio(&Round::baseline));
  std::printf("  fastest vectors, 1 thread        %9.1f ms  %6.1fx literal  target >= 80x\n",
              ms(&Round::fastest), ratio(&Round::fastest));
  std::printf("  fastest vectors, all cores       %9.1f ms  %6.1fx literal\n", ms(&Round::all),
              ratio(&Round::all));
  std::printf("  four maps at once, all cores     %9.1f ms  (%.2fx one map)\n", ms(&Round::four),
              medianOf(rounds, [](const Round& r) { return r.four / r.all; }));
  double largestDiff = 0;
  for (const Round& round : rounds) largestDiff = std::max(largestDiff, round.largestDiff);
  std::printf("  largest difference from the literal levels: %.1e dB\n", largestDiff);
  if (medianOf(rounds, [](const Round& r) { return r.pywt; }) > 0) {
    std::printf("  PyWavelets cwt (fft), 1 map      %9.1f ms\n", ms(&Round::pywt));
    std::printf("  all cores / PyWavelets           %9.3f        target < 0.5\n",
                medianOf(rounds, [](const Round& r) { return r.all / r.pywt; }));
  } else {
    std::printf("  PyWavelets not available: no comparison\n");
  }
  return 0;
}
