/*
 * Computes a percentage in floating point, then brings it into the 32-bit range.
 */
#include "core/progress.h"

#include <cmath>

namespace dravenor::core {

std::int32_t ProgressPosition(std::int32_t count, std::int32_t size) noexcept {
    const long double quotient = static_cast<long double>(count) / static_cast<long double>(size);
    const long double product = quotient * 100.0L;
    // Only 0/0 gives NaN; 5/0 gives infinity, which the bounds below catch before the cast.
    if (std::isnan(product)) return 0;
    if (product >= 2147483647.0L) return INT32_MAX;
    if (product <= -2147483648.0L) return INT32_MIN;
    return static_cast<std::int32_t>(product);  // conversion truncates toward zero
}

}  // namespace dravenor::core
