#include "Sorvanti.h"
#include "fir_design_basic.h"

#include <exception>
#include <new>

namespace sorvanti {

// Basic build: (freqs, mags, sampleRate, numTaps, windowName[, crossoverFreq])
// -> Float64Array of the taps. The crossover takes no part in the taps, so it
// is not read. Runs on the calling thread. Everything that allocates, the
// argument copies included, runs inside the guard.
Napi::Value GenerateFirLiteJS(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  try {
    const std::vector<double> freqs = js::readSamples(info, 0, "freqs");
    const std::vector<double> mags = js::readSamples(info, 1, "mags");
    const double sampleRate = js::readDouble(info, 2);
    const int32_t numTaps = js::readInt32(info, 3);
    const std::string windowName = js::readText(info, 4);
    if (js::failed(env)) return env.Undefined();
    return js::makeSamples(env,
                           basic::generateFirLite(freqs, mags, sampleRate, numTaps, windowName));
  } catch (const std::exception& error) {  // std::bad_alloc included
    return js::throwFailure(env, error);
  }
}

}  // namespace sorvanti
