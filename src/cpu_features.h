// The one question the vector kernels ask of the processor, and the one way
// they are built for an instruction set beyond the architecture's baseline.
//
// A kernel comes as a portable file and, where a wider instruction set pays,
// a twin named after it (spectral_fft.cpp and spectral_fft_avx2.cpp,
// fir_design_exponentials.cpp and fir_design_exponentials_avx2.cpp, wavelet.cpp and
// wavelet_avx.cpp). The twin includes its standard headers first, then
// compiles its kernel between SORVANTI_TARGET_BEGIN and SORVANTI_TARGET_END,
// so nothing the rest of the module shares (no standard library code, no
// inline function of ours) is ever compiled for that instruction set. Where
// SORVANTI_X86_KERNELS is 0 the twin compiles a stub instead, never called.
// One function per kernel picks the build from cpuFeatures(); no other file
// asks the processor.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__)  // GCC and Clang (which defines __GNUC__ too)
#define SORVANTI_X86_KERNELS 1
#else
#define SORVANTI_X86_KERNELS 0
#endif

#define SORVANTI_PRAGMA(text) _Pragma(#text)
#if defined(__clang__)
#define SORVANTI_TARGET_BEGIN(isa) \
  SORVANTI_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
#define SORVANTI_TARGET_END SORVANTI_PRAGMA(clang attribute pop)
#else
#define SORVANTI_TARGET_BEGIN(isa) \
  SORVANTI_PRAGMA(GCC push_options) SORVANTI_PRAGMA(GCC target(isa))
#define SORVANTI_TARGET_END SORVANTI_PRAGMA(GCC pop_options)
#endif

namespace sorvanti {

// Instruction sets that this processor runs and this build has kernels for;
// all false where SORVANTI_X86_KERNELS is 0. Every kernel gives the same bits
// whichever of its builds runs (FMA is never enabled: it would change the
// rounding), so the answer changes only the speed.
struct CpuFeatures {
  bool avx = false;  // 256-bit vectors of doubles (the wavelet's sums)
  bool avx2 =
      false;  // AVX with 256-bit shuffles and integer lanes (the transform, the exponentials)
};

// Asked once per process, on first use; safe from any thread.
const CpuFeatures& cpuFeatures();

}  // namespace sorvanti
