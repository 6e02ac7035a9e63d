// The basic build's computeWavelet: the shared binding over the basic analysis.
#include "wavelet_basic.h"
#include "wavelet_js.h"

namespace sorvanti {

Napi::Value ComputeWaveletJS(const Napi::CallbackInfo& info) {
  return startWavelet(info, basic::computeWaveletMap, basic::waveletMapMemory);
}

}  // namespace sorvanti
