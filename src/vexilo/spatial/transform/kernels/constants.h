// Constants shared by the kernels and the glue.  Pure C++.
#pragma once

#include "kernels/lanes.h"

GK_KERN_BEGIN

constexpr double kPi = 3.141592653589793;  // nearest double to pi
// The constants np.deg2rad and np.rad2deg multiply by, so that converting
// here gives their bits exactly.
constexpr double kDegToRad = kPi / 180.0;
constexpr double kRadToDeg = 180.0 / kPi;

GK_KERN_END
