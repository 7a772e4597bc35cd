#include "engine/index/sort_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tarnis {
namespace {

TEST(TtvSortWorker, JobsRunInTurnAndAFailureIsThrownByWait) {
    TtvSortWorker worker;
    std::thread::id ranOn;
    int runs = 0;
    worker.Start([&] {
        ranOn = std::this_thread::get_id();
        ++runs;
    });
    worker.Wait();
    EXPECT_EQ(runs, 1);
    EXPECT_NE(ranOn, std::this_thread::get_id());

    worker.Start([] { throw std::runtime_error("disk full"); });
    try {
        worker.Wait();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "disk full");
    }
    // The failure is thrown once; the next job runs as usual.
    worker.Wait();
    worker.Start([&] { ++runs; });
    worker.Wait();
    EXPECT_EQ(runs, 2);
}

TEST(TtvSortWorker, GoesAfterTheJobInHand) {
    std::atomic<bool> finished = false;
    {
        TtvSortWorker worker;
        worker.Start([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            finished = true;
        });
    }
    EXPECT_TRUE(finished);
}

// Forms of every length from 1 to 725 bytes, each filled from its number, through
// chunks of 2 048 bytes: records fall on every position of a chunk and many chunks
// go round the ring.
TEST(TtvFormHandOff, EveryFormArrivesWholeAndInOrder) {
    constexpr int32_t Longest = 725;
    constexpr int Count = 20000;
    const auto formOf = [](int i, std::vector<uint8_t>& form) {
        form.resize(static_cast<size_t>(1 + (i * 7919) % Longest));
        for (size_t k = 0; k < form.size(); ++k)
            form[k] = static_cast<uint8_t>(i + static_cast<int>(k));
    };
    for (const int32_t chunks : {2, 4}) {
        SCOPED_TRACE(std::to_string(chunks) + " chunks");
        TtvFormHandOff handOff(2048, chunks);
        std::thread writer([&] {
            std::vector<uint8_t> form, previous;
            const uint8_t* previousCopy = nullptr;
            for (int i = 0; i < Count; ++i) {
                formOf(i, form);
                const uint8_t* copy = handOff.Put(form.data(), static_cast<int32_t>(form.size()));
                ASSERT_NE(copy, nullptr);
                // The copy of the form put before is still there, even when this one
                // went to the next chunk.
                if (previousCopy) {
                    ASSERT_EQ(std::memcmp(previousCopy, previous.data(), previous.size()), 0) << i;
                }
                previousCopy = copy;
                previous = form;
            }
            handOff.Close();
        });
        std::vector<uint8_t> expected;
        const uint8_t* form = nullptr;
        int32_t length = 0;
        int taken = 0;
        bool whole = true;
        while (handOff.Take(form, length)) {
            formOf(taken++, expected);
            whole = whole && static_cast<size_t>(length) == expected.size() &&
                    std::memcmp(form, expected.data(), expected.size()) == 0;
        }
        writer.join();
        EXPECT_EQ(taken, Count);
        EXPECT_TRUE(whole);
        EXPECT_FALSE(handOff.Take(form, length));
    }
}

TEST(TtvFormHandOff, CancelStopsAWriterWaitingForRoom) {
    TtvFormHandOff handOff(2048, 2);
    std::atomic<int> put = 0;
    std::atomic<bool> refused = false;
    std::thread writer([&] {
        const std::vector<uint8_t> form(100, 'x');
        for (int i = 0; i < 1000; ++i) {
            if (!handOff.Put(form.data(), 100)) {
                refused = true;
                return;
            }
            ++put;
        }
    });
    // The reader takes one form, then goes: the writer fills the ring and waits.
    const uint8_t* form = nullptr;
    int32_t length = 0;
    ASSERT_TRUE(handOff.Take(form, length));
    EXPECT_EQ(length, 100);
    handOff.Cancel();
    writer.join();
    EXPECT_TRUE(refused);
    EXPECT_LT(put.load(), 1000);
}

} // namespace
} // namespace tarnis
