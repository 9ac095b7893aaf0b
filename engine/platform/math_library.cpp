/*
 * Loads libm on the first call to power and looks up its pow once, keeping the pointer in a
 * function-local static for the rest of the process.
 */
#include "engine/platform/math_library.h"

#include <dlfcn.h>

#include <limits>

namespace kivora::platform {
namespace {

using PowFunction = double (*)(double, double);

PowFunction library_pow() {
    static const PowFunction function = [] {
        void* library = dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        return library ? reinterpret_cast<PowFunction>(dlsym(library, "pow")) : nullptr;
    }();
    return function;
}

}  // namespace

double power(double base, double exponent) {
    const PowFunction function = library_pow();
    // A failed load or lookup leaves the pointer null for good, so every later call answers NaN
    // without retrying.
    return function ? function(base, exponent) : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace kivora::platform
