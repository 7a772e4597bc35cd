// TNodeImageCache: it answers only what was kept at exactly that place and length
// (node-sized images at multiples of the node size), forgets every image a write
// overlaps, starts empty for another file, and stays
// within its bound while keeping the images in use.
#include "engine/index/node_cache.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace tarnis {
namespace {

using TImage = std::array<uint8_t, 512>;

TImage ImageOf(uint8_t Fill) {
    TImage image;
    image.fill(Fill);
    return image;
}

bool Holds(TNodeImageCache& Cache, int32_t Position, uint8_t Fill, int32_t Length = 512) {
    const uint8_t* image = Cache.Find(Position, Length);
    return image != nullptr && image[0] == Fill && image[Length - 1] == Fill;
}

TEST(NodeImageCache, AnswersWhatWasKeptAtThatPlaceAndLength) {
    TNodeImageCache cache(16);
    const int owner = 0;
    cache.UseFile(&owner, 3);
    cache.Keep(1024, ImageOf(7).data(), 512);
    EXPECT_TRUE(Holds(cache, 1024, 7));
    EXPECT_FALSE(Holds(cache, 1024, 7, 256)) << "another length";
    EXPECT_FALSE(Holds(cache, 1536, 7)) << "another place";
    cache.Keep(1024, ImageOf(9).data(), 512);
    EXPECT_TRUE(Holds(cache, 1024, 9)) << "kept again: the newer bytes";
    cache.Keep(1100, ImageOf(5).data(), 512);
    EXPECT_FALSE(Holds(cache, 1100, 5)) << "not at a multiple of the node size";
    cache.Keep(2048, ImageOf(5).data(), 256);
    EXPECT_FALSE(Holds(cache, 2048, 5, 256)) << "not of the node size";
    EXPECT_EQ(cache.Count(), 1u);
}

// Writes of every shape against images at 1024, 1536 and 2048 (512 bytes each).
TEST(NodeImageCache, AWriteDropsEveryImageItOverlaps) {
    struct Case {
        const char* What;
        int32_t Position;
        int32_t Length;
        bool Exact;
        std::array<bool, 3> Left; // 1024, 1536, 2048 held afterwards
    };
    const Case cases[] = {
        {"exactly one image", 1536, 512, true, {true, false, true}},
        {"a header before them", 0, 1024, false, {true, true, true}},
        {"the last byte of the first", 1535, 1, false, {false, true, true}},
        {"across two", 1800, 512, false, {true, false, false}},
        {"a part inside one", 1600, 8, false, {true, false, true}},
        {"past them", 2560, 512, false, {true, true, true}},
        {"a longer block over all", 1024, 1536, false, {false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TNodeImageCache cache(16);
        for (const int32_t position : {1024, 1536, 2048})
            cache.Keep(position, ImageOf(static_cast<uint8_t>(position / 512)).data(), 512);
        EXPECT_EQ(cache.BeforeWrite(c.Position, c.Length), c.Exact);
        EXPECT_EQ(Holds(cache, 1024, 2), c.Left[0]);
        EXPECT_EQ(Holds(cache, 1536, 3), c.Left[1]);
        EXPECT_EQ(Holds(cache, 2048, 4), c.Left[2]);
    }
}

TEST(NodeImageCache, StartsEmptyForAnotherFileOrHandle) {
    TNodeImageCache cache(16);
    const int first = 0, second = 0;
    cache.UseFile(&first, 3);
    cache.Keep(512, ImageOf(1).data(), 512);
    cache.UseFile(&first, 3);
    EXPECT_TRUE(Holds(cache, 512, 1)) << "the same file";
    cache.UseFile(&first, 4);
    EXPECT_FALSE(Holds(cache, 512, 1)) << "the same object on another handle";
    cache.Keep(512, ImageOf(1).data(), 512);
    cache.UseFile(&second, 4);
    EXPECT_FALSE(Holds(cache, 512, 1)) << "another object";
}

// A full cache replaces an image not found again since it was kept or the clock hand
// passed it: the image every search comes back to (a root) survives a stream of
// images read once, and the newest of those is there.
TEST(NodeImageCache, StaysWithinItsBoundAndKeepsTheImagesInUse) {
    constexpr int32_t Capacity = 8;
    TNodeImageCache cache(Capacity);
    cache.Keep(512, ImageOf(1).data(), 512);
    int32_t last = 0;
    for (int32_t i = 0; i < 20 * Capacity; ++i) {
        ASSERT_TRUE(Holds(cache, 512, 1)) << "after " << i << " other images";
        last = 1024 + 512 * i;
        cache.Keep(last, ImageOf(static_cast<uint8_t>(i)).data(), 512);
        EXPECT_LE(cache.Count(), static_cast<size_t>(Capacity));
    }
    EXPECT_EQ(cache.Count(), static_cast<size_t>(Capacity));
    EXPECT_TRUE(Holds(cache, last, static_cast<uint8_t>(20 * Capacity - 1)));
    EXPECT_FALSE(Holds(cache, 1024, 0)) << "the oldest image read once";
}

} // namespace
} // namespace tarnis
