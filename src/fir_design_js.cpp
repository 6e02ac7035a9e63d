#include "Sorvanti.h"
#include "fir_design.h"

#include <exception>
#include <new>

namespace sorvanti {

// (freqs, mags, sampleRate, numTaps, windowName[, crossoverFreq][, hybridMode]
// [, maxBoostDb]) -> { fir, iirBass, sampleRate, numTaps, crossoverFreq,
// hybridMode }, or null after throwing. Runs on the calling thread. Everything
// that allocates, the argument copies included, runs inside the guard.
Napi::Value GenerateFirLiteJS(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  try {
    FirDesignRequest request;
    request.freqs = js::readSamples(info, 0, "freqs");
    request.mags = js::readSamples(info, 1, "mags");
    request.sampleRate = js::readDouble(info, 2);
    request.numTaps = js::readInt32(info, 3);
    request.windowName = js::readText(info, 4);
    if (js::hasNumber(info, 5)) request.crossoverFreq = js::readDouble(info, 5);
    if (js::hasBoolean(info, 6)) request.hybridMode = js::readBool(info, 6);
    if (js::hasNumber(info, 7)) request.maxBoostDb = js::readDouble(info, 7);
    if (js::failed(env)) return env.Null();

    const FirDesign design = generateFirLite(request);
    Napi::Object result = Napi::Object::New(env);
    js::setProperty(env, result, "fir", js::makeSamples(env, design.fir));
    js::setProperty(env, result, "iirBass", js::makeSamples(env, design.iirBass));
    js::setProperty(env, result, "sampleRate", js::makeNumber(env, request.sampleRate));
    js::setProperty(env, result, "numTaps",
                    js::makeNumber(env, static_cast<double>(design.fir.size())));
    js::setProperty(env, result, "crossoverFreq", js::makeNumber(env, request.crossoverFreq));
    js::setProperty(env, result, "hybridMode", js::makeBoolean(env, request.hybridMode));
    return result;
  } catch (const std::exception& error) {  // std::bad_alloc included
    return js::throwFailure(env, error);
  }
}

}  // namespace sorvanti
