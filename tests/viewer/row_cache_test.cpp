#include <gtest/gtest.h>

#include "viewer/row_cache.h"

using orvanta::engine::Record;
using orvanta::engine::Value;
using orvanta::viewer::RowCache;

namespace {
// A table of `rows` rows whose only value is the row number; counts the loads.
struct FakeTable {
    std::uint64_t rows;
    int loads = 0;
    std::vector<Record> load(std::uint64_t first, std::size_t count)
    {
        ++loads;
        std::vector<Record> out;
        for (std::uint64_t r = first; r < rows && out.size() < count; ++r) out.push_back({Value::integer(static_cast<std::int64_t>(r))});
        return out;
    }
};
}  // namespace

TEST(RowCache, LoadsEachChunkOnceAndStaysBounded)
{
    FakeTable t{1'000'000};
    RowCache cache([&](std::uint64_t f, std::size_t c) { return t.load(f, c); }, 100, 4);
    EXPECT_EQ(cache.row(5)->at(0).i, 5);
    EXPECT_EQ(cache.row(99)->at(0).i, 99);
    EXPECT_EQ(t.loads, 1);
    EXPECT_EQ(cache.row(999'999)->at(0).i, 999'999);  // the last screen, without reading between
    EXPECT_EQ(t.loads, 2);
    for (int i = 0; i < 10; ++i) cache.row(static_cast<std::uint64_t>(i) * 1000);
    EXPECT_LE(cache.chunksHeld(), 4u);
    EXPECT_EQ(cache.row(1'000'000), nullptr);
}

TEST(RowCache, KeepsTheMostRecentlyUsedChunk)
{
    FakeTable t{10'000};
    RowCache cache([&](std::uint64_t f, std::size_t c) { return t.load(f, c); }, 10, 2);
    cache.row(0);     // chunk 0
    cache.row(10);    // chunk 1
    cache.row(0);     // chunk 0 used again
    cache.row(20);    // chunk 2 drops chunk 1
    int before = t.loads;
    cache.row(1);
    EXPECT_EQ(t.loads, before);
    cache.row(11);
    EXPECT_EQ(t.loads, before + 1);
}
