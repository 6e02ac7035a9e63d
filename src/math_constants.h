// The circle's constants, as the nearest doubles, for every unit: one
// definition, so no file can round one differently.
#pragma once

namespace sorvanti {

inline constexpr double kPi = 3.141592653589793;
inline constexpr double kTwoPi = 6.283185307179586;
inline constexpr double kHalfPi = 1.5707963267948966;

}  // namespace sorvanti
