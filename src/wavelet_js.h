// computeWavelet(samples, sampleRate[, options]): the binding both builds
// share; each build's binding file passes its own analysis.
#pragma once

#include "Sorvanti.h"
#include "wavelet.h"

#include <exception>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace sorvanti {

using WaveletAnalysis = WaveletMap (*)(const std::vector<double>& samples, double sampleRate,
                                       const WaveletSettings& settings);
using WaveletMemoryNeed = WaveletMemory (*)(size_t sampleCount, double sampleRate,
                                            const WaveletSettings& settings);

inline constexpr const char* kWaveletAbortedText = "Berechnung abgebrochen.";

// Owns a private copy of the signal; the analysis runs on a thread of its
// own and the promise resolves with { z, times, freqs, numFreqs, numTimes }.
class WaveletWorker : public js::BackgroundCall {
 public:
  WaveletWorker(std::vector<double> samples, double sampleRate, WaveletAnalysis analysis)
      : js::BackgroundCall(kWaveletAbortedText),
        samples_(std::move(samples)),
        sampleRate_(sampleRate),
        analysis_(analysis) {}

  // The analysis waits for its admission first (wavelet.h).
  void Compute() override {
    WaveletSettings settings;
    settings.stop = &stopToken();
    if (reportsProgress()) {
      settings.onProgress = [this](double fractionDone) { reportProgress(fractionDone); };
    }
    map_ = analysis_(samples_, sampleRate_, settings);
    samples_ = {};
  }

  Napi::Value BuildResult(Napi::Env env) override {
    const double numFreqs = static_cast<double>(map_.freqs.size());
    Napi::Object result = Napi::Object::New(env);
    js::setProperty(env, result, "z", js::handOverSamples(env, std::move(map_.z)));
    js::setProperty(env, result, "times", js::handOverSamples(env, std::move(map_.times)));
    js::setProperty(env, result, "freqs", js::handOverSamples(env, std::move(map_.freqs)));
    js::setProperty(env, result, "numFreqs", js::makeNumber(env, numFreqs));
    js::setProperty(env, result, "numTimes", js::makeNumber(env, map_.numTimes));
    return result;
  }

 private:
  void reportProgress(double fractionDone) {
    postProgress([fractionDone](Napi::Env env) {
      Napi::Object report = Napi::Object::New(env);
      js::setProperty(env, report, "fractionDone", js::makeNumber(env, fractionDone));
      return report;
    });
  }

  std::vector<double> samples_;
  double sampleRate_;
  WaveletAnalysis analysis_;
  WaveletMap map_;
};

// Reads and copies the arguments, then starts the analysis and returns its
// promise. A sample rate the analysis cannot serve, or a map that does not fit
// in the memory left, gives a promise rejected at once, before the samples
// are copied; no work is started.
inline Napi::Value startWavelet(const Napi::CallbackInfo& info, WaveletAnalysis analysis,
                                WaveletMemoryNeed memoryNeed) {
  Napi::Env env = info.Env();
  try {
    const js::SampleView view = js::viewSamples(info, 0, "samples");
    const double sampleRate = js::readDouble(info, 1);
    // The whole need is checked before the samples are copied, and they are
    // copied before the options' getters can run JavaScript (which could
    // detach their buffer).
    std::vector<double> samples;
    const char* refusal = waveletRateError(sampleRate);
    const char* refusalCode = errc::kInvalidArgValue;
    if (!js::failed(env) && refusal == nullptr) {
      const WaveletMemory need = memoryNeed(view.length, sampleRate, WaveletSettings{});
      refusal = js::kOutOfMemoryText;
      refusalCode = errc::kOutOfMemory;
      try {
        if (js::computationFits(env, need.workingBytes, need.resultBytes, need.largestArrayBytes)) {
          samples = js::copySamples(view);
          refusal = nullptr;
        }
      } catch (const std::bad_alloc&) {
        // the copy did not fit after all: refused as out of memory
      }
    }
    js::CallOptions options;
    if (!js::failed(env)) options = js::readCallOptions(info, 2);
    if (js::failed(env)) return env.Undefined();
    if (refusal != nullptr) return js::rejectedPromise(env, refusal, refusalCode);
    return js::start(env, std::make_unique<WaveletWorker>(std::move(samples), sampleRate, analysis),
                     options);
  } catch (const std::bad_alloc&) {
    return js::rejectedPromise(env, js::kOutOfMemoryText, errc::kOutOfMemory);
  } catch (const std::exception& error) {
    return js::rejectedPromise(env, error.what(), errorCodeOf(error));
  }
}

}  // namespace sorvanti
