// computeWavelet(samples, sampleRate): the binding both builds share; each
// build's binding file passes its own analysis.
#pragma once

#include "Sorvanti.h"
#include "wavelet.h"

#include <exception>
#include <new>
#include <utility>
#include <vector>

namespace sorvanti {

using WaveletAnalysis = WaveletMap (*)(const std::vector<double>& samples, double sampleRate,
                                       const WaveletSettings& settings);
using WaveletMemoryNeed = WaveletMemory (*)(size_t sampleCount, double sampleRate,
                                            const WaveletSettings& settings);

// Owns a private copy of the signal; the analysis runs on a pool thread and
// the promise resolves with { z, times, freqs, numFreqs, numTimes }.
class WaveletWorker : public js::PromiseWorker {
 public:
  WaveletWorker(Napi::Env env, std::vector<double> samples, double sampleRate,
                WaveletAnalysis analysis)
      : js::PromiseWorker(env),
        samples_(std::move(samples)),
        sampleRate_(sampleRate),
        analysis_(analysis) {}

 protected:
  void Compute() override {
    map_ = analysis_(samples_, sampleRate_, WaveletSettings{});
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
  std::vector<double> samples_;
  double sampleRate_;
  WaveletAnalysis analysis_;
  WaveletMap map_;
};

// Reads and copies the arguments, then queues the analysis and returns its
// promise. A sample rate the analysis cannot serve, or a map that does not fit
// in the memory left, gives a promise rejected at once, before the samples
// are copied; no work is queued.
inline Napi::Value startWavelet(const Napi::CallbackInfo& info, WaveletAnalysis analysis,
                                WaveletMemoryNeed memoryNeed) {
  Napi::Env env = info.Env();
  try {
    const js::SampleView view = js::viewSamples(info, 0, "samples");
    const double sampleRate = js::readDouble(info, 1);
    if (js::failed(env)) return env.Undefined();
    if (const char* error = waveletRateError(sampleRate)) {
      Napi::Promise::Deferred deferred = Napi::Promise::Deferred::New(env);
      deferred.Reject(Napi::Error::New(env, error).Value());
      return deferred.Promise();
    }
    // The whole need is checked before the samples are copied.
    const WaveletMemory need = memoryNeed(view.length, sampleRate, WaveletSettings{});
    if (!js::computationFits(env, need.workingBytes, need.resultBytes)) {
      return js::rejectedPromise(env, js::kOutOfMemoryText);
    }
    std::vector<double> samples = js::copySamples(view);
    return js::queue(env, new WaveletWorker(env, std::move(samples), sampleRate, analysis));
  } catch (const std::bad_alloc&) {
    return js::rejectedPromise(env, js::kOutOfMemoryText);
  } catch (const std::exception& error) {
    return js::rejectedPromise(env, error.what());
  }
}

}  // namespace sorvanti
