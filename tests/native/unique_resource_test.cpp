/*
 * Checks the ownership rules of core::UniqueResource with closers that only record their argument,
 * so a test can assert both how often a value was closed and at what point. One kind holds an int
 * with -1 as its none value, the other a struct that relies on the default none value. The closers
 * are template arguments and carry no state, so they write to global lists, which the fixture
 * empties before each test.
 */
#include "core/unique_resource.h"

#include <gtest/gtest.h>

#include <vector>

namespace dravenor {
namespace {

std::vector<int> closedInts;
void CloseInt(int value) { closedInts.push_back(value); }
using UniqueFd = core::UniqueResource<int, &CloseInt, -1>;

struct Pair {
    int window = 0;
    int dc = 0;
    bool operator==(const Pair&) const = default;
};
std::vector<Pair> closedPairs;
void ClosePair(Pair value) { closedPairs.push_back(value); }
using UniquePair = core::UniqueResource<Pair, &ClosePair>;

class UniqueResourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        closedInts.clear();
        closedPairs.clear();
    }
};

TEST_F(UniqueResourceTest, ClosesOnceWhenTheLastOwnerGoes) {
    {
        UniqueFd first(7);
        UniqueFd second(std::move(first));
        EXPECT_FALSE(first.IsValid());
        EXPECT_EQ(second.Get(), 7);
        UniqueFd third;
        third = std::move(second);
        EXPECT_TRUE(closedInts.empty());
    }
    EXPECT_EQ(closedInts, std::vector<int>{7});
}

TEST_F(UniqueResourceTest, TheNoneValueIsNeverClosed) {
    {
        UniqueFd none;
        UniqueFd explicitNone(-1);
        EXPECT_FALSE(explicitNone);
    }
    // 0 is a valid descriptor for this kind: only -1 means none.
    {
        UniqueFd zero(0);
        EXPECT_TRUE(zero);
    }
    EXPECT_EQ(closedInts, std::vector<int>{0});
}

TEST_F(UniqueResourceTest, ResetReleaseAndPut) {
    UniqueFd fd(3);
    fd.Reset(4);
    EXPECT_EQ(closedInts, std::vector<int>{3});
    // Release gives up the 4 without closing it, so the list still holds only the 3 that Reset
    // replaced.
    EXPECT_EQ(fd.Release(), 4);
    EXPECT_EQ(closedInts, std::vector<int>{3});
    UniqueFd out(5);
    *out.Put() = 6;  // Put gives back the old value first
    EXPECT_EQ(closedInts, (std::vector<int>{3, 5}));
    EXPECT_EQ(out.Get(), 6);
}

TEST_F(UniqueResourceTest, StructHandlesCloseWithAllTheirParts) {
    { UniquePair none; }
    { UniquePair dc(Pair{1, 2}); }
    ASSERT_EQ(closedPairs.size(), 1u);
    EXPECT_EQ(closedPairs[0], (Pair{1, 2}));
}

}  // namespace
}  // namespace dravenor
