#include "wavelet.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "background_threads.h"
#include "cpu_features.h"
#include "errors.h"
#include "math_constants.h"
#include "wavelet_kernel.h"

namespace sorvanti {

namespace {

using namespace detail::wavelet;
constexpr double kMorletW0 = 6;  // w sigma: the envelope spans 6 radians of carrier per sigma
constexpr double kHalfWidthSigmas = 4;

// Work is handed out in pieces of about this many terms: small enough that the
// 40 Hz row (several percent of a map) spreads over all threads, large enough
// that the shared counter is touched rarely.
constexpr double kTermsPerPiece = 65536;
constexpr int64_t kTapsPerKernelPiece = 4096;
// A thread is worth starting for about a millisecond of work.
constexpr double kTermsPerThread = 4.0 * 1024 * 1024;

// The signal as 15 interleaved phases, phase p holding x[15 m + p] at column
// m, zero outside the signal. Lanes of consecutive frames then read one
// contiguous run for each k, which is what makes the sums vectorise without
// changing their order: lane l of frame j0 + l at term k reads column
// j0 + l + floor(k / 15) of phase k mod 15.
struct Phases {
  std::vector<double> values;
  size_t stride = 0;  // columns per phase
  int64_t pad = 0;    // zero columns before column 0

  Phases(const std::vector<double>& samples, int64_t lanes) {
    const int64_t count = static_cast<int64_t>(samples.size());
    pad = lanes;
    stride = static_cast<size_t>(2 * lanes + count / kWaveletHop + 2);
    values.assign(stride * kWaveletHop, 0.0);
    for (int64_t n = 0; n < count; ++n) {
      const int64_t phase = n % kWaveletHop;
      const int64_t column = n / kWaveletHop;
      values[static_cast<size_t>(phase) * stride + static_cast<size_t>(pad + column)] =
          samples[static_cast<size_t>(n)];
    }
  }
};

// The one place that picks an instruction set for the sums (cpu_features.h):
// AVX vectors of four where the processor has them, vectors of the baseline
// width (SSE2 on any x86-64, NEON on arm64) otherwise, or plain scalars when
// asked. All give the same bits.
struct KernelChoice {
  PieceKernel run;
  int64_t blockFrames;
};

void sumPiecePortable(const Context& context, const CellPiece& piece) {
  sumPiece<double, 4>(context, piece);
}

void sumPieceBaseline(const Context& context, const CellPiece& piece) {
  sumPiece<Lane2, kBaselineVectors>(context, piece);
}

KernelChoice chooseKernel(WaveletKernel kernel) {
  if (kernel == WaveletKernel::fastest && cpuFeatures().avx) {
    return {sumPieceAvx, kBlockFrames<Lane4, 4>};
  }
  if (kernel != WaveletKernel::portable) {
    return {sumPieceBaseline, kBlockFrames<Lane2, kBaselineVectors>};
  }
  return {sumPiecePortable, kBlockFrames<double, 4>};
}

// ---- Threads --------------------------------------------------------------

// Asked once: the C library may read a file for it.
int hardwareThreads() {
  static const int count = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  return count;
}

// All maps in flight together keep to the cores: every thread of a map with
// enough work to want helpers, its own (background) thread included, holds
// one core of this process-wide budget, the cores free (its own thread works
// even without one). A map adds helpers up to its share of the cores,
// ceil(cores / maps wanting helpers) - 1, as far as the budget allows; helpers
// above the share leave after their current piece when another map starts, and
// a map tops up between pieces when a finished map has given cores back.
std::atomic<int> threadBudget{hardwareThreads()};
std::atomic<int> activeMaps{0};

int fairShare() {
  const int active = std::max(activeMaps.load(), 1);
  return (hardwareThreads() + active - 1) / active - 1;
}

// Takes up to `wanted` cores from the budget; returns how many it took.
int takeCores(int wanted) {
  int free = threadBudget.load();
  int taken = 0;
  do {
    taken = std::max(0, std::min(wanted, free));
  } while (taken > 0 && !threadBudget.compare_exchange_weak(free, free - taken));
  return taken;
}

// Stages run one after another on every thread; within a stage items go out
// one at a time from a shared counter, and a thread moves on only when every
// item of the stage is done. Items must not throw or allocate.
struct Stage {
  size_t count = 0;
  std::function<void(size_t)> run;
  std::atomic<size_t> next{0};
  std::atomic<size_t> done{0};
};

class MapThreads;
bool workStages(std::vector<Stage>& stages, MapThreads& share, bool own) noexcept;

// The work's watchers: a stop request, which makes every thread skip the
// rest, and progress, reported by the map's own thread.
class Watch {
 public:
  Watch(const WaveletSettings& settings, size_t items)
      : stop_(settings.stop), onProgress_(settings.onProgress), items_(items) {}

  bool stopped() const { return stop_ != nullptr && stop_->requested(); }
  void itemDone() { done_.fetch_add(1, std::memory_order_relaxed); }

  // On the map's own thread only.
  void report() {
    if (!onProgress_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(50)) return;
    last_ = now;
    onProgress_(items_ == 0 ? 1.0
                            : static_cast<double>(done_.load(std::memory_order_relaxed)) /
                                  static_cast<double>(items_));
  }

 private:
  const StopToken* stop_;
  const std::function<void(double)>& onProgress_;
  size_t items_;
  std::atomic<size_t> done_{0};
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// The threads working on one map, its own and the helpers it starts, and the
// cores they hold of the budget.
class MapThreads {
 public:
  // limit: helpers this map can use at most.
  MapThreads(int limit, Watch& watch)
      : limit_(std::max(limit, 0)), counted_(limit_ > 0), watch_(watch) {
    if (counted_) {
      activeMaps.fetch_add(1);
      ownCore_ = takeCores(1);
    }
  }
  ~MapThreads() {
    if (counted_) activeMaps.fetch_sub(1);
    std::unique_lock<std::mutex> lock(finishedMutex_);
    finished_.wait(lock, [this] { return live_ == 0; });
    threadBudget.fetch_add(ownCore_);
  }
  MapThreads(const MapThreads&) = delete;
  MapThreads& operator=(const MapThreads&) = delete;

  // The map's own thread, between items: starts helpers up to the share.
  void topUp(std::vector<Stage>& stages) noexcept {
    if (running_.load(std::memory_order_relaxed) >= limit_ || starts_ >= kMaxStarts ||
        threadBudget.load(std::memory_order_relaxed) <= 0) {
      return;
    }
    const int wanted =
        std::min({limit_, fairShare(), static_cast<int>(kMaxStarts - starts_)}) - running_.load();
    const int taken = takeCores(wanted);
    for (int i = 0; i < taken; ++i) {
      running_.fetch_add(1);
      {
        std::lock_guard<std::mutex> lock(finishedMutex_);
        ++live_;
      }
      try {
        BackgroundThreads::run([this, &stages] { helper(stages); });
        ++starts_;
      } catch (...) {
        // Fewer threads only make the map slower.
        running_.fetch_sub(1);
        threadBudget.fetch_add(taken - i);
        std::lock_guard<std::mutex> lock(finishedMutex_);
        --live_;
        limit_ = 0;
        return;
      }
    }
  }

  Watch& watch() { return watch_; }

  // A helper, between items: true when it is to leave, having given back its
  // core.
  bool leaveForOthers() noexcept {
    int running = running_.load();
    while (running > fairShare()) {
      if (running_.compare_exchange_weak(running, running - 1)) return true;
    }
    return false;
  }

 private:
  // Helpers a map starts at most.
  static constexpr size_t kMaxStarts = 256;

  void helper(std::vector<Stage>& stages) noexcept;

  int limit_;
  const bool counted_;  // among the maps wanting helpers
  Watch& watch_;
  int ownCore_ = 0;              // the own thread's core, when the budget had one
  std::atomic<int> running_{0};  // helpers at work
  size_t starts_ = 0;            // helpers started, by the map's own thread
  // Helpers run on reused threads; the map ends once none is inside it.
  std::mutex finishedMutex_;
  std::condition_variable finished_;
  int live_ = 0;
};

// Works through the stages, on the map's own thread (`own`) or a helper.
// Returns true when a helper left early, its core already given back. Once
// stopped, every thread leaves after the item in hand: passing over the rest
// one by one kept all of them busy on the shared counters for tens of
// milliseconds after an abort.
bool workStages(std::vector<Stage>& stages, MapThreads& share, bool own) noexcept {
  Watch& watch = share.watch();
  for (Stage& stage : stages) {
    for (size_t item = stage.next.fetch_add(1, std::memory_order_relaxed); item < stage.count;
         item = stage.next.fetch_add(1, std::memory_order_relaxed)) {
      if (watch.stopped()) return false;
      if (own) share.topUp(stages);
      stage.run(item);
      stage.done.fetch_add(1, std::memory_order_release);
      watch.itemDone();
      if (own) watch.report();
      if (!own && share.leaveForOthers()) return true;
    }
    while (stage.done.load(std::memory_order_acquire) < stage.count) {
      if (watch.stopped()) return false;
      if (own) watch.report();
      std::this_thread::yield();
    }
  }
  return false;
}

void MapThreads::helper(std::vector<Stage>& stages) noexcept {
  if (!workStages(stages, *this, false)) running_.fetch_sub(1);
  threadBudget.fetch_add(1);
  // Notified under the lock: once it is released the map may end at once.
  std::lock_guard<std::mutex> lock(finishedMutex_);
  --live_;
  finished_.notify_all();
}

// Runs the stages on the calling thread and up to `helpers` more; throws
// Stopped when a stop was asked for meanwhile.
void runStages(std::vector<Stage>& stages, int helpers, const WaveletSettings& settings) {
  size_t items = 0;
  for (const Stage& stage : stages) items += stage.count;
  Watch watch(settings, items);
  {
    MapThreads share(helpers, watch);
    workStages(stages, share, true);
  }
  if (watch.stopped()) throw Stopped();
}

// ---- Admission --------------------------------------------------------------

// Maps computed at once across the process. A further map waits until one of
// them ends, as calls would for the host's worker pool, so that many calls in
// flight neither crowd the cores nor hold all their maps in memory together.
// The one limit a map waits for: the thread budget above shares the cores
// among the maps admitted and makes none of them wait.
constexpr int kMapsAtOnce = 4;

class MapAdmission {
 public:
  // Waits to be admitted; throws Stopped when a stop is asked for first.
  explicit MapAdmission(const StopToken* stop) {
    std::unique_lock<std::mutex> lock(state().mutex);
    while (state().admitted >= kMapsAtOnce) {
      throwIfStopped(stop);
      state().freed.wait_for(lock, std::chrono::milliseconds(10));
    }
    ++state().admitted;
  }
  ~MapAdmission() {
    {
      std::lock_guard<std::mutex> lock(state().mutex);
      --state().admitted;
    }
    state().freed.notify_one();
  }
  MapAdmission(const MapAdmission&) = delete;
  MapAdmission& operator=(const MapAdmission&) = delete;

  static int admitted() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().admitted;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable freed;
    int admitted = 0;
  };
  // Never destroyed: a map's thread may still leave while the process exits.
  static State& state() {
    static State* const instance = new State;
    return *instance;
  }
};

// ---- The map --------------------------------------------------------------

std::vector<Row> rowsFor(const std::vector<double>& freqs, double sampleRate, int64_t sampleCount,
                         int64_t numTimes) {
  // No frame reaches a sample farther than this; a wider kernel adds only
  // skipped terms.
  const int64_t reach =
      std::max<int64_t>({0, sampleCount - 1, kWaveletHop * std::max<int64_t>(numTimes - 1, 0)});
  std::vector<Row> rows(freqs.size());
  for (size_t i = 0; i < freqs.size(); ++i) {
    Row& row = rows[i];
    row.omega = kTwoPi * freqs[i];
    row.sigma = kMorletW0 / row.omega;
    const double halfWidth = kHalfWidthSigmas * row.sigma * sampleRate;
    if (std::isnan(halfWidth) || halfWidth <= -1) {
      row.halfWidth = -1;
    } else if (halfWidth >= static_cast<double>(reach)) {
      row.halfWidth = reach;
    } else {
      row.halfWidth = static_cast<int64_t>(halfWidth);  // toward zero
    }
  }
  return rows;
}

// A run of taps of one row's kernel.
struct KernelPiece {
  int row;
  int64_t begin;
  int64_t end;
};

void fillTaps(const Context& context, const KernelPiece& piece, Tap* kernel) {
  const Row& row = context.rows[piece.row];
  for (int64_t index = piece.begin; index < piece.end; ++index) {
    const double t = static_cast<double>(index - row.halfWidth) / context.sampleRate;
    const double u = t / row.sigma;
    Tap& tap = kernel[row.kernelOffset + static_cast<size_t>(index)];
    tap.g = std::exp(-0.5 * (u * u));
    tap.c = std::cos(row.omega * t);
    tap.s = std::sin(row.omega * t);
  }
}

size_t tapCount(const Row& row) { return static_cast<size_t>(2 * row.halfWidth + 1); }

struct Batch {
  int firstRow;
  int endRow;
  size_t taps;
};

// Consecutive rows whose kernels fit the budget together (at least one row).
std::vector<Batch> batchRows(std::vector<Row>& rows, size_t budget) {
  std::vector<Batch> batches;
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    Row& row = rows[static_cast<size_t>(i)];
    const size_t taps = row.halfWidth < 0 ? 0 : tapCount(row);
    if (batches.empty() || (batches.back().taps > 0 && batches.back().taps + taps > budget)) {
      batches.push_back({i, i, 0});
    }
    Batch& batch = batches.back();
    row.kernelOffset = batch.taps;
    batch.taps += taps;
    batch.endRow = i + 1;
  }
  return batches;
}

// Frames of a row's cell piece: whole blocks, about kTermsPerPiece terms.
int64_t cellPieceFrames(int64_t taps, int64_t lanes) {
  const double blockTerms =
      static_cast<double>(lanes) * static_cast<double>(std::max<int64_t>(taps, 1));
  const int64_t blocks =
      static_cast<int64_t>(std::max(1.0, std::floor(kTermsPerPiece / blockTerms)));
  return blocks * lanes;
}

struct Plan {
  std::vector<std::vector<KernelPiece>> kernelPieces;  // per batch
  std::vector<std::vector<CellPiece>> cellPieces;      // per batch
  double terms = 0;
};

Plan planPieces(const std::vector<Row>& rows, const std::vector<Batch>& batches, int64_t numTimes,
                int64_t lanes) {
  Plan plan;
  for (const Batch& batch : batches) {
    plan.kernelPieces.emplace_back();
    plan.cellPieces.emplace_back();
    for (int i = batch.firstRow; i < batch.endRow; ++i) {
      const Row& row = rows[static_cast<size_t>(i)];
      const int64_t taps = row.halfWidth < 0 ? 0 : static_cast<int64_t>(tapCount(row));
      for (int64_t begin = 0; begin < taps; begin += kTapsPerKernelPiece) {
        plan.kernelPieces.back().push_back({i, begin, std::min(taps, begin + kTapsPerKernelPiece)});
      }
      const int64_t span = cellPieceFrames(taps, lanes);
      for (int64_t begin = 0; begin < numTimes; begin += span) {
        plan.cellPieces.back().push_back({i, begin, std::min(numTimes, begin + span)});
      }
      plan.terms += static_cast<double>(numTimes) * static_cast<double>(taps);
    }
  }
  return plan;
}

int helpersFor(double terms, unsigned maxThreads) {
  const double limit = maxThreads == 0 ? hardwareThreads() : maxThreads;
  const double useful = std::floor(terms / kTermsPerThread);
  return static_cast<int>(std::min(limit - 1, useful));
}

void normalise(std::vector<double>& z) {
  double peak = -std::numeric_limits<double>::infinity();
  for (double level : z) {
    if (level > peak) peak = level;  // NaN never compares greater
  }
  for (double& level : z) level -= peak;
}

// Sets every level of map.z (sized freqs x numTimes) to its unshifted value.
void sumCells(const std::vector<double>& samples, double sampleRate, WaveletMap& map,
              const WaveletSettings& settings) {
  const int64_t frames = map.numTimes;
  const KernelChoice kernel = chooseKernel(settings.kernel);
  std::vector<Row> rows =
      rowsFor(map.freqs, sampleRate, static_cast<int64_t>(samples.size()), frames);
  const std::vector<Batch> batches = batchRows(rows, settings.kernelTapsPerBatch);
  size_t kernelTaps = 1;
  for (const Batch& batch : batches) kernelTaps = std::max(kernelTaps, batch.taps);
  std::vector<Tap> taps(kernelTaps);  // one batch's kernels at a time
  const Phases phases(samples, kMaxLanes);
  const Plan plan = planPieces(rows, batches, frames, kernel.blockFrames);

  Context context;
  context.phaseValues = phases.values.data();
  context.phaseStride = phases.stride;
  context.phasePad = phases.pad;
  context.rows = rows.data();
  context.kernel = taps.data();
  context.z = map.z.data();
  context.sampleRate = sampleRate;
  context.sampleCount = static_cast<int64_t>(samples.size());
  context.numTimes = frames;

  // Per batch: its kernels, then its cells, which read them.
  std::vector<Stage> stages(2 * batches.size());
  for (size_t b = 0; b < batches.size(); ++b) {
    const std::vector<KernelPiece>& kernelPieces = plan.kernelPieces[b];
    const std::vector<CellPiece>& cellPieces = plan.cellPieces[b];
    stages[2 * b].count = kernelPieces.size();
    stages[2 * b].run = [&context, &kernelPieces, &taps](size_t item) {
      fillTaps(context, kernelPieces[item], taps.data());
    };
    stages[2 * b + 1].count = cellPieces.size();
    stages[2 * b + 1].run = [&context, &cellPieces, kernel](size_t item) {
      kernel.run(context, cellPieces[item]);
    };
  }
  runStages(stages, helpersFor(plan.terms, settings.maxThreads), settings);
}

}  // namespace

double waveletTopFrequency(double sampleRate) {
  const double limit = 0.45 * sampleRate;
  if (std::isnan(limit)) return kWaveletHighestFreq;
  return std::min(limit, kWaveletHighestFreq);
}

std::vector<double> waveletFrequencies(double topFreq) {
  std::vector<double> freqs(kWaveletNumFreqs);
  for (int i = 0; i < kWaveletNumFreqs; ++i) {
    freqs[static_cast<size_t>(i)] = kWaveletLowestFreq * std::pow(topFreq / kWaveletLowestFreq,
                                                                  i / double{kWaveletNumFreqs - 1});
  }
  return freqs;
}

const char* waveletRateError(double sampleRate) {
  if (!(sampleRate > 0)) return "sampleRate muss > 0 sein";
  const double widest = kHalfWidthSigmas * (kMorletW0 / (kTwoPi * kWaveletLowestFreq)) * sampleRate;
  if (!(widest < static_cast<double>(std::numeric_limits<int32_t>::max()) + 1)) {
    return "sampleRate ist zu gross";
  }
  return nullptr;
}

int32_t waveletFrameCount(size_t sampleCount) {
  const size_t frames = std::max<size_t>(1, sampleCount / kWaveletHop);
  if (frames > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    throw CodedError(errc::kInvalidArgValue, "Signal ist zu lang");
  }
  return static_cast<int32_t>(frames);
}

WaveletMap computeWaveletLevels(const std::vector<double>& samples, double sampleRate,
                                int32_t numTimes, std::vector<double> freqs,
                                const WaveletSettings& settings) {
  const MapAdmission admission(settings.stop);
  if (settings.onProgress) settings.onProgress(0.0);
  WaveletMap map;
  map.numTimes = std::max(numTimes, 0);
  map.freqs = std::move(freqs);
  map.times.resize(static_cast<size_t>(map.numTimes));
  for (int64_t j = 0; j < map.numTimes; ++j) {
    map.times[static_cast<size_t>(j)] = static_cast<double>(kWaveletHop * j) / sampleRate;
  }
  map.z.resize(map.freqs.size() * static_cast<size_t>(map.numTimes));
  if (!map.z.empty()) {
    sumCells(samples, sampleRate, map, settings);
    normalise(map.z);
  }
  if (settings.onProgress) settings.onProgress(1.0);
  return map;
}

WaveletMemory waveletLevelsMemory(size_t sampleCount, double sampleRate, int32_t numTimes,
                                  const std::vector<double>& freqs,
                                  const WaveletSettings& settings) {
  const uint64_t frames = static_cast<uint64_t>(std::max(numTimes, 0));
  const uint64_t cells = freqs.size() * frames;
  WaveletMemory memory;
  memory.resultBytes = sizeof(double) * (cells + frames + freqs.size());
  memory.largestArrayBytes = sizeof(double) * std::max<uint64_t>({cells, frames, freqs.size()});
  memory.workingBytes = memory.resultBytes + sizeof(double) * sampleCount;
  if (cells == 0) return memory;

  std::vector<Row> rows =
      rowsFor(freqs, sampleRate, static_cast<int64_t>(sampleCount), static_cast<int64_t>(frames));
  uint64_t kernelTaps = 1;
  for (const Batch& batch : batchRows(rows, settings.kernelTapsPerBatch)) {
    kernelTaps = std::max<uint64_t>(kernelTaps, batch.taps);
  }
  const int64_t lanes = chooseKernel(settings.kernel).blockFrames;
  uint64_t cellPieces = 0;
  uint64_t kernelPieces = 0;
  for (const Row& row : rows) {
    const int64_t taps = row.halfWidth < 0 ? 0 : static_cast<int64_t>(tapCount(row));
    kernelPieces += static_cast<uint64_t>((taps + kTapsPerKernelPiece - 1) / kTapsPerKernelPiece);
    const uint64_t span = static_cast<uint64_t>(cellPieceFrames(taps, lanes));
    cellPieces += (frames + span - 1) / span;
  }
  const uint64_t phaseColumns =
      static_cast<uint64_t>(2 * kMaxLanes + 2) + sampleCount / kWaveletHop;
  memory.workingBytes += sizeof(double) * kWaveletHop * phaseColumns + sizeof(Tap) * kernelTaps +
                         // the plan's vectors grow by push_back, up to twice their length
                         2 * (sizeof(CellPiece) * cellPieces + sizeof(KernelPiece) * kernelPieces);
  return memory;
}

WaveletMemory waveletMapMemory(size_t sampleCount, double sampleRate,
                               const WaveletSettings& settings) {
  return waveletLevelsMemory(sampleCount, sampleRate, waveletFrameCount(sampleCount),
                             waveletFrequencies(waveletTopFrequency(sampleRate)), settings);
}

namespace detail {
int waveletCoresInUse() { return hardwareThreads() - threadBudget.load(); }
int waveletCoresInBudget() { return hardwareThreads(); }
int waveletMapsInProgress() { return MapAdmission::admitted(); }
int waveletMapsAtOnce() { return kMapsAtOnce; }
}  // namespace detail

WaveletMap computeWaveletMap(const std::vector<double>& samples, double sampleRate,
                             const WaveletSettings& settings) {
  return computeWaveletLevels(samples, sampleRate, waveletFrameCount(samples.size()),
                              waveletFrequencies(waveletTopFrequency(sampleRate)), settings);
}

}  // namespace sorvanti
