// The default build of the design's exponentials and the choice between it
// and the wider one where the processor has AVX2.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fir_design_exp.h"
#include "fir_design_exp_loop.h"
#include "spectral_detail.h"

namespace sorvanti::detail {

void exponentialsNarrow(const double* in, double* out, std::size_t count) {
  exponentialsLoop(in, out, count);
}

void exponentials(const double* in, double* out, std::size_t count) {
  if (wideKernelAvailable()) {
    exponentialsWide(in, out, count);
  } else {
    exponentialsNarrow(in, out, count);
  }
}

}  // namespace sorvanti::detail
