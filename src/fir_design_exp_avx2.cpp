// The design's exponentials for x86-64 processors with AVX2 (four lanes
// instead of two): the AVX2 twin of fir_design_exp.cpp (cpu_features.h).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cpu_features.h"
#include "fir_design_exp.h"

#if SORVANTI_X86_KERNELS

SORVANTI_TARGET_BEGIN("avx2")

#include "fir_design_exp_loop.h"

namespace sorvanti::detail {

void exponentialsWide(const double* in, double* out, std::size_t count) {
  exponentialsLoop(in, out, count);
}

}  // namespace sorvanti::detail

SORVANTI_TARGET_END

#else

namespace sorvanti::detail {

void exponentialsWide(const double*, double*, std::size_t) {}

}  // namespace sorvanti::detail

#endif
