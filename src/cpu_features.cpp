#include "cpu_features.h"

namespace sorvanti {

namespace {

CpuFeatures probe() {
  CpuFeatures features;
#if SORVANTI_X86_KERNELS
  __builtin_cpu_init();  // a no-op once the C runtime has done it
  features.avx = __builtin_cpu_supports("avx");
  features.avx2 = __builtin_cpu_supports("avx2");
#endif
  return features;
}

}  // namespace

const CpuFeatures& cpuFeatures() {
  static const CpuFeatures features = probe();
  return features;
}

}  // namespace sorvanti
