// The portable build of the design's exponentials and the choice between it
// and its AVX2 twin (fir_design_exp_avx2.cpp).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cpu_features.h"
#include "fir_design_exp.h"
#include "fir_design_exp_loop.h"

namespace sorvanti::detail {

void exponentialsNarrow(const double* in, double* out, std::size_t count) {
  exponentialsLoop(in, out, count);
}

void exponentials(const double* in, double* out, std::size_t count) {
  if (cpuFeatures().avx2) {
    exponentialsWide(in, out, count);
  } else {
    exponentialsNarrow(in, out, count);
  }
}

}  // namespace sorvanti::detail
