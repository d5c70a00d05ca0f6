// SpillSorter: the order of a stable sort whether the items fit one run or many, nothing left on
// disk, and a clear error where it cannot spill.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <random>

#include "engine/base/engine_error.h"
#include "engine/storage/spill_sort.h"
#include "tests/support/temp_dir.h"

using orvanta::engine::EngineError;
using orvanta::engine::SpillSorter;

namespace {

// An item: a 2-byte key with many repeats, then its 4-byte position in the input.
constexpr std::size_t kItem = 6;
using Item = std::array<std::uint8_t, kItem>;

std::vector<Item> Items(std::size_t n)
{
    std::mt19937 rng(7);
    std::vector<Item> items(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint16_t key = std::uint16_t(rng() % 300);
        items[i] = {std::uint8_t(key >> 8), std::uint8_t(key), std::uint8_t(i >> 24), std::uint8_t(i >> 16),
                    std::uint8_t(i >> 8), std::uint8_t(i)};
    }
    return items;
}

bool KeyLess(const std::uint8_t* a, const std::uint8_t* b) { return std::memcmp(a, b, 2) < 0; }

std::vector<Item> Pass(SpillSorter& s)
{
    std::vector<Item> out;
    s.rewind();
    while (const std::uint8_t* p = s.next()) {
        Item it;
        std::memcpy(it.data(), p, kItem);
        out.push_back(it);
    }
    return out;
}

TEST(SpillSorterTest, GivesAStableOrderInMemoryAndAcrossSpilledRuns)
{
    struct Case {
        std::size_t items, memory;
        bool sorted;
    } cases[] = {
        {0, 1 << 20, true},    {1, 1 << 20, true},   {5000, 1 << 20, true},  // one run, never on disk
        {5000, 1000, true},    {5000, 1000, false},                          // 50 runs of 100 items
        {5000, 6 * 1024, true}, {1, 1, true},                                // runs of the 16-item floor
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.items) + " items, " + std::to_string(c.memory) + " bytes");
        orvanta::test::TempDir dir;
        const std::vector<Item> items = Items(c.items);
        SpillSorter s(dir.path.string(), kItem, c.sorted ? SpillSorter::Less(KeyLess) : nullptr, c.memory);
        for (const Item& it : items) s.add(it.data());
        EXPECT_EQ(s.size(), c.items);
        std::vector<Item> expected = items;
        if (c.sorted)
            std::stable_sort(expected.begin(), expected.end(), [](const Item& a, const Item& b) { return KeyLess(a.data(), b.data()); });
        EXPECT_EQ(Pass(s), expected);
        EXPECT_EQ(Pass(s), expected) << "a second pass";
        EXPECT_EQ(s.next(), nullptr) << "stays at the end";
        EXPECT_TRUE(std::filesystem::is_empty(dir.path)) << "the spill file is unlinked";
        EXPECT_THROW(s.add(items.empty() ? Item{}.data() : items[0].data()), EngineError);
    }
}

TEST(SpillSorterTest, NamesTheDirectoryItCannotSpillInto)
{
    orvanta::test::TempDir dir;
    const std::string gone = (dir.path / "gone").string();
    SpillSorter s(gone, kItem, KeyLess, 100);
    const Item it{};
    for (int i = 0; i < 16; ++i) s.add(it.data());  // one run: still in memory
    try {
        s.add(it.data());
        FAIL() << "spilled into a directory that does not exist";
    } catch (const EngineError& e) {
        EXPECT_NE(std::string(e.what()).find(gone), std::string::npos) << e.what();
    }
}

}  // namespace
