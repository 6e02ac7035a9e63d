// The design's exponentials for x86-64 processors with AVX2 (four lanes
// instead of two), compiled by GCC for that instruction set alone, like the
// transform's wide kernel; other compilers and processors use the default
// build only.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fir_design_exp.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)

#pragma GCC target("avx2")

#include "fir_design_exp_loop.h"

namespace sorvanti::detail {

void exponentialsWide(const double* in, double* out, std::size_t count) {
  exponentialsLoop(in, out, count);
}

}  // namespace sorvanti::detail

#else

namespace sorvanti::detail {

void exponentialsWide(const double*, double*, std::size_t) {}

}  // namespace sorvanti::detail

#endif
