// startSweep's setup: the members of its options object beside `signal` and
// `onProgress`, read once each in a fixed order. The first that is wrong
// throws (a TypeError for its type, a RangeError for its value) and ends the
// reading; `undefined` counts as absent; a getter's own exception passes as
// it is.
#include "measurement_js.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace sorvanti {

namespace {

std::string named(const char* key) { return std::string("options.") + key; }

// The member: empty when it is undefined or when its getter threw (the
// exception then stays pending).
Napi::Value member(Napi::Env env, Napi::Object options, const char* key) {
  napi_value value = nullptr;
  if (napi_get_named_property(env, options, key, &value) != napi_ok) return Napi::Value();
  Napi::Value result(env, value);
  return result.IsUndefined() ? Napi::Value() : result;
}

// A number member; none when absent or not a number (then with a TypeError).
std::optional<double> number(Napi::Env env, Napi::Object options, const char* key) {
  Napi::Value value = member(env, options, key);
  if (value.IsEmpty()) return std::nullopt;
  if (!value.IsNumber()) {
    js::throwTypeError(env, named(key) + " muss eine Zahl sein");
    return std::nullopt;
  }
  return value.As<Napi::Number>().DoubleValue();
}

bool wholeIn(double value, double lowest, double highest) {
  return value >= lowest && value <= highest && std::trunc(value) == value;
}

bool seconds(double value, double longest) { return value >= 0 && value <= longest; }

// A 1-based channel number; none when absent or wrong (with the error).
std::optional<uint32_t> channel(Napi::Env env, Napi::Object options, const char* key) {
  const std::optional<double> value = number(env, options, key);
  if (!value) return std::nullopt;
  if (!wholeIn(*value, 1, kHighestChannel)) {
    js::throwRangeError(env, named(key) + " muss eine ganze Zahl von 1 bis 1024 sein");
    return std::nullopt;
  }
  return static_cast<uint32_t>(*value);
}

void readLevel(Napi::Env env, Napi::Object options, MeasurementSetup& setup) {
  const std::optional<double> level = number(env, options, "level");
  if (!level) return;
  if (!(*level >= kLowestLevelDb && *level <= kHighestLevelDb)) {
    js::throwRangeError(env, "options.level muss zwischen -120 und -0.5 liegen");
    return;
  }
  setup.levelDb = level;
}

// More entries than channels can only repeat one; the first kHighestChannel
// + 1 show which fault it is without reading a huge array to its end.
void readOutputChannels(Napi::Env env, Napi::Object options, MeasurementSetup& setup) {
  const char* typeText = "options.outputChannels muss ein Array von Kanalnummern sein";
  Napi::Value value = member(env, options, "outputChannels");
  if (value.IsEmpty()) return;
  if (!value.IsArray()) {
    js::throwTypeError(env, typeText);
    return;
  }
  Napi::Array list = value.As<Napi::Array>();
  const uint32_t length = std::min<uint32_t>(list.Length(), kHighestChannel + 1);
  if (js::failed(env)) return;
  if (length == 0) {
    js::throwRangeError(env, "options.outputChannels darf nicht leer sein");
    return;
  }
  std::vector<uint32_t> channels;
  for (uint32_t i = 0; i < length; ++i) {
    Napi::Value entry = list.Get(i);
    if (js::failed(env)) return;
    if (!entry.IsNumber()) {
      js::throwTypeError(env, typeText);
      return;
    }
    const double number = entry.As<Napi::Number>().DoubleValue();
    if (!wholeIn(number, 1, kHighestChannel)) {
      js::throwRangeError(env, "options.outputChannels muss ganze Zahlen von 1 bis 1024 enthalten");
      return;
    }
    const auto channelNumber = static_cast<uint32_t>(number);
    if (std::find(channels.begin(), channels.end(), channelNumber) != channels.end()) {
      js::throwRangeError(env, "options.outputChannels enthaelt einen Kanal doppelt");
      return;
    }
    channels.push_back(channelNumber);
  }
  setup.outputChannels = std::move(channels);
}

void readInputChannels(Napi::Env env, Napi::Object options, bool recordRef,
                       MeasurementSetup& setup) {
  setup.inputChannel = channel(env, options, "inputChannel");
  if (js::failed(env)) return;
  setup.referenceChannel = channel(env, options, "referenceChannel");
  if (js::failed(env) || !recordRef) return;
  if (setup.inputChannel.value_or(1) == setup.referenceChannel.value_or(2)) {
    js::throwRangeError(
        env, "options.inputChannel und options.referenceChannel muessen verschieden sein");
  }
}

void readSampleRate(Napi::Env env, Napi::Object options, MeasurementSetup& setup) {
  const std::optional<double> rate = number(env, options, "sampleRate");
  if (!rate) return;
  if (!wholeIn(*rate, kLowestSampleRate, kHighestSampleRate)) {
    js::throwRangeError(env, "options.sampleRate muss eine ganze Zahl von 8000 bis 768000 sein");
    return;
  }
  setup.sampleRate = static_cast<uint32_t>(*rate);
}

// After the rate, which bounds the band.
void readSweepBand(Napi::Env env, Napi::Object options, double (*sweepEndHz)(uint32_t),
                   MeasurementSetup& setup) {
  const std::optional<double> startHz = number(env, options, "startHz");
  if (js::failed(env)) return;
  const std::optional<double> endHz = number(env, options, "endHz");
  if (js::failed(env)) return;
  const double nyquist = 0.5 * setup.rate();
  const double end = endHz.value_or(sweepEndHz(setup.rate()));
  if (endHz && !(*endHz > 0 && *endHz <= nyquist)) {
    js::throwRangeError(env,
                        "options.endHz muss groesser als 0 und hoechstens sampleRate / 2 sein");
    return;
  }
  // A start so small that end / start overflows would make the sweep's
  // phase infinite: only subnormal starts, taken as 0.
  const double start = startHz.value_or(10.0);
  if (!(start > 0 && start < end && std::isfinite(end / start))) {
    js::throwRangeError(env, "options.startHz muss groesser als 0 und kleiner als endHz sein");
    return;
  }
  setup.startHz = startHz;
  setup.endHz = endHz;
}

void readTiming(Napi::Env env, Napi::Object options, MeasurementSetup& setup) {
  const std::optional<double> tailSec = number(env, options, "tailSec");
  if (js::failed(env)) return;
  if (tailSec && !seconds(*tailSec, kLongestTailSec)) {
    js::throwRangeError(env, "options.tailSec muss zwischen 0 und 600 liegen");
    return;
  }
  setup.tailSec = tailSec;
  const std::optional<double> pauseSec = number(env, options, "pauseSec");
  if (!pauseSec) return;
  if (!seconds(*pauseSec, kLongestPauseSec)) {
    js::throwRangeError(env, "options.pauseSec muss zwischen 0 und 600 liegen");
    return;
  }
  setup.pause = std::chrono::microseconds(std::llround(*pauseSec * 1e6));
}

void readSeed(Napi::Env env, Napi::Object options, MeasurementSetup& setup) {
  const std::optional<double> seed = number(env, options, "seed");
  if (!seed) return;
  if (!wholeIn(*seed, 0, 4294967295.0)) {
    js::throwRangeError(env, "options.seed muss eine ganze Zahl von 0 bis 4294967295 sein");
    return;
  }
  setup.seed = static_cast<uint32_t>(*seed);
}

}  // namespace

MeasurementSetup readMeasurementSetup(const Napi::CallbackInfo& info, size_t index, bool recordRef,
                                      double (*sweepEndHz)(uint32_t)) {
  MeasurementSetup setup;
  Napi::Env env = info.Env();
  if (index >= info.Length() || !info[index].IsObject()) return setup;
  Napi::Object options = info[index].As<Napi::Object>();
  readLevel(env, options, setup);
  if (!js::failed(env)) readOutputChannels(env, options, setup);
  if (!js::failed(env)) readInputChannels(env, options, recordRef, setup);
  if (!js::failed(env)) readSampleRate(env, options, setup);
  if (!js::failed(env)) readSweepBand(env, options, sweepEndHz, setup);
  if (!js::failed(env)) readTiming(env, options, setup);
  if (!js::failed(env)) readSeed(env, options, setup);
  return setup;
}

}  // namespace sorvanti
