#include "Sorvanti.h"

namespace sorvanti {

// Placeholder until this unit's binding lands.
Napi::Value StartSweepJS(const Napi::CallbackInfo& info) {
  return js::throwError(info.Env(), "not built yet");
}

}  // namespace sorvanti
