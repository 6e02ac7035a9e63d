// The wavelet's cell sums on AVX vectors of four doubles: the AVX twin of
// wavelet.cpp's portable and baseline builds (cpu_features.h). AVX, not AVX2:
// the sums need no integer lanes or wide shuffles, so every processor with
// AVX gets them.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cpu_features.h"
#include "wavelet.h"

#if SORVANTI_X86_KERNELS

SORVANTI_TARGET_BEGIN("avx")

#include "wavelet_kernel.h"

namespace sorvanti::detail::wavelet {

void sumPieceAvx(const Context& context, const CellPiece& piece) {
  sumPiece<Lane4, 4>(context, piece);
}

}  // namespace sorvanti::detail::wavelet

SORVANTI_TARGET_END

#else

#include "wavelet_kernel.h"

namespace sorvanti::detail::wavelet {

void sumPieceAvx(const Context&, const CellPiece&) {}

}  // namespace sorvanti::detail::wavelet

#endif
