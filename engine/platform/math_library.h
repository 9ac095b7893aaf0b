// The C math library, loaded when a page first needs it.
//
// Every request starts a new kvrcgi process, and mapping libm at start costs
// each one a noticeable part of its start-up, while only pages that raise a
// number to a power use anything of it. The engine's other arithmetic (floor,
// truncation, reading and writing decimals) needs no libm.
#pragma once

namespace kivora::platform {

// `base` raised to `exponent`, as the C library's pow computes it; NaN when
// the math library cannot be loaded.
double power(double base, double exponent);

}  // namespace kivora::platform
