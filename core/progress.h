#pragma once
#include <cstdint>

namespace dravenor::core {

// The gauge's position for `count` bytes of an announced `size`: the quotient
// first, then times 100, both in extended precision, truncated toward zero.
// A result beyond the 32-bit range saturates; 0/0 gives 0. A negative size
// gives zero or below, which the gauge shows as 0%.
std::int32_t ProgressPosition(std::int32_t count, std::int32_t size) noexcept;

}  // namespace dravenor::core
