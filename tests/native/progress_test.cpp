#include "core/progress.h"

#include <gtest/gtest.h>

namespace dravenor {
namespace {

struct ProgressCase {
    std::int32_t count, size, position;
};

TEST(ProgressPosition, QuotientThenProductTruncated) {
    const ProgressCase cases[] = {
        {0, 1000, 0},
        {1, 1000, 0},  // cut, not rounded
        {999, 1000, 99},
        {1000, 1000, 100},
        {1500, 1000, 150},  // the gauge clamps to 100
        {10, 3, 333},
        {1, 3, 33},
        // Extended precision, not double: in double 29/100*100 truncates to 28
        // and 53/100*100 to 53; with a 64-bit mantissa they give 29 and 52.
        {29, 100, 29},
        {53, 100, 52},
        {59, 100, 58},
        {500, -1, -50000},  // no valid length announced: the gauge shows 0%
        {0, -1, 0},
        {INT32_MAX, 1, INT32_MAX},
        {INT32_MAX, -1, INT32_MIN},
        {5, 0, INT32_MAX},
        {0, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(core::ProgressPosition(c.count, c.size), c.position) << c.count << "/" << c.size;
}

}  // namespace
}  // namespace dravenor
