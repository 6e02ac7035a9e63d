// RtAudio 6.0.1 declares its classes globally; later releases put them in
// rt::audio. Declaring the namespace and pulling it in lets the same code
// compile against both.
#pragma once

#include <RtAudio.h>

namespace rt {
namespace audio {}
}  // namespace rt

namespace sorvanti {
using namespace rt::audio;
}  // namespace sorvanti
