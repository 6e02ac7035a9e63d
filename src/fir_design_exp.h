// Exponentials for the FIR design's target gains, many at a time; not part
// of the API.
#pragma once

#include <cstddef>

namespace sorvanti::detail {

// out[i] = e^in[i] for i < count (in and out may be the same array), within
// one unit in the last place of the exact value, like std::exp; NaN,
// infinities, overflow and underflow as std::exp gives them. Every build of
// it (the portable one and, where cpuFeatures().avx2, a wider one) does the
// same arithmetic, so results are identical.
void exponentials(const double* in, double* out, std::size_t count);

// The two builds behind it; the wide one only where cpuFeatures().avx2.
void exponentialsNarrow(const double* in, double* out, std::size_t count);
void exponentialsWide(const double* in, double* out, std::size_t count);

}  // namespace sorvanti::detail
