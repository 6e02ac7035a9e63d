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
// Arguments: [literal runs, default 3] [runs of the rest, default 9]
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
                              scriptPath() + "' " + path + " " + std::to_string(kSampleRate) +
                              " " + std::to_string(runs);
  double result = -1;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    if (std::fscanf(pipe, "%lf", &result) != 1) result = -1;
    if (pclose(pipe) != 0) result = -1;
  }
  std::remove(path);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const int literalRuns = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;

  std::mt19937_64 random(42);
  std::normal_distribution<double> gauss;
  std::vector<double> x(static_cast<size_t>(kSampleRate));
  for (double& v : x) v = gauss(random);

  WaveletMap map;
  std::vector<double> literal;
  const double literalTime = medianSeconds(literalRuns, [&] { literal = literalMap(x, kSampleRate); });
  const auto oneThread = [&](sorvanti::WaveletKernel kernel, double& difference) {
    const double time =
        medianSeconds(runs, [&] { map = sorvanti::computeWaveletMap(x, kSampleRate, {1, kernel}); });
    difference = largestDifference(map.z, literal);
    return time;
  };
  double portableDiff = 0, baselineDiff = 0, vectorDiff = 0;
  const double portableTime = oneThread(sorvanti::WaveletKernel::portable, portableDiff);
  const double baselineTime = oneThread(sorvanti::WaveletKernel::baseline, baselineDiff);
  const double vectorTime = oneThread(sorvanti::WaveletKernel::fastest, vectorDiff);
  const double allTime =
      medianSeconds(runs * 2, [&] { map = sorvanti::computeWaveletMap(x, kSampleRate); });
  const double allDiff = largestDifference(map.z, literal);
  // Four maps at once, as the host's default pool of four threads would run
  // them: they share the cores rather than each starting a thread per core.
  const double fourTime = medianSeconds(runs, [&] {
    std::vector<std::future<WaveletMap>> calls;
    for (int i = 0; i < 4; ++i) {
      calls.push_back(std::async(std::launch::async, [&] { return sorvanti::computeWaveletMap(x, kSampleRate); }));
    }
    for (auto& call : calls) call.get();
  });
  const double pywtTime = pywaveletsSeconds(x, runs);

  std::printf("wavelet map, 1 s of noise at 48 kHz, %u hardware threads; medians of %d (literal %d) runs\n",
              std::thread::hardware_concurrency(), runs, literalRuns);
  std::printf("  literal evaluation, 1 thread     %9.1f ms\n", literalTime * 1e3);
  std::printf("  portable kernel, 1 thread        %9.1f ms  %6.1fx literal  (max diff %.1e dB)\n",
              portableTime * 1e3, literalTime / portableTime, portableDiff);
  std::printf("  baseline vectors, 1 thread       %9.1f ms  %6.1fx literal  (max diff %.1e dB)\n",
              baselineTime * 1e3, literalTime / baselineTime, baselineDiff);
  std::printf("  fastest vectors, 1 thread        %9.1f ms  %6.1fx literal  (max diff %.1e dB)  target >= 80x\n",
              vectorTime * 1e3, literalTime / vectorTime, vectorDiff);
  std::printf("  fastest vectors, all cores       %9.1f ms  %6.1fx literal  (max diff %.1e dB)\n",
              allTime * 1e3, literalTime / allTime, allDiff);
  std::printf("  four maps at once, all cores     %9.1f ms  (%.2fx one map)\n", fourTime * 1e3,
              fourTime / allTime);
  if (pywtTime > 0) {
    std::printf("  PyWavelets cwt (fft), 1 map      %9.1f ms\n", pywtTime * 1e3);
    std::printf("  all cores / PyWavelets           %9.3f        target < 0.5\n", allTime / pywtTime);
  } else {
    std::printf("  PyWavelets not available: no comparison\n");
  }
  return 0;
}
