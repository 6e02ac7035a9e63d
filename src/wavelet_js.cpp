/*
 * Hands the full build's analysis and matching memory estimate to startWavelet.
 */
#include "wavelet_js.h"

namespace sorvanti {

Napi::Value ComputeWaveletJS(const Napi::CallbackInfo& info) {
  return startWavelet(info, computeWaveletMap, waveletMapMemory);
}

}  // namespace sorvanti
