/*
 * Tests the external sort TtvSort by feeding it generated keys with record numbers and comparing
 * what NextSortKey hands back with a reference built by std::stable_sort on key, then record
 * number. Small helpers make variants of each kind, generators make keys of chosen shapes and
 * shuffled record numbers, and Reference applies the order rules the sorter is expected to keep:
 * text trimmed, kinds grouped, an optional collation table, and unique keeping the first pair of
 * each key. SmallLimits forces runs onto disk and merges over several levels, and Stats() proves
 * those paths ran. Every test adds all pairs before taking any, since adding after retrieval
 * begins is an error.
 */
#include "engine/index/sorter.h"

#include "engine/base/errors.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tarnis {
namespace {

// One key with its record number, as added or as handed back; Drain reuses a single Pair and
// copies it into the result each time.
struct Pair {
    TtvVariant Key;
    int32_t Record;
};

// Text keys are ordered without their trailing blanks: Reference trims them, and ListedOrders
// checks that the sorter treats "AB  ", "AB" and "AB " as one key.
TtvVariant Text(const std::string& s) {
    TtvVariant v;
    v.SetString(s);
    return v;
}

// Built from data and size, so embedded NUL bytes stay part of the key.
TtvVariant Raw(const std::string& bytes) {
    TtvVariant v;
    v.SetBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
    return v;
}

TtvVariant Number(double d) {
    TtvVariant v;
    v.SetNumber(d);
    return v;
}

TtvVariant Date(int32_t day) {
    TtvVariant v;
    v.SetDate(day);
    return v;
}

// Limits that make a few thousand keys fill the block many times, spill every run
// beyond the first to disk and merge several levels.
TtvSortLimits SmallLimits() {
    TtvSortLimits l;
    l.BlockSize = 1000;
    l.BlockCount = 1; // raised to the smallest block allowed (7 500 bytes)
    l.PageSize = 2048;
    // With no budget for resident runs, finished runs go to temporary files; the SpilledBytes
    // checks rely on this.
    l.ResidentBytes = 0;
    // At most three runs are merged at once, so a dozen runs need more than one merge level.
    l.MergeWidth = 3;
    return l;
}

// Adds keys[i] with records[i] for every i; the pairs added.
std::vector<Pair> AddAll(TtvSort& sorter, const std::vector<TtvVariant>& keys,
                         const std::vector<int32_t>& records) {
    // The pairs are kept in the order added, which is what Reference needs to stable-sort them.
    std::vector<Pair> added;
    for (size_t i = 0; i < keys.size(); ++i) {
        sorter.AddSortKey(keys[i], records[i]);
        added.push_back({keys[i], records[i]});
    }
    return added;
}

std::vector<Pair> Drain(TtvSort& sorter) {
    std::vector<Pair> out;
    Pair p;
    // NextSortKey answers false once every pair has been handed back.
    while (sorter.NextSortKey(p.Key, p.Record))
        out.push_back(p);
    return out;
}

// ---- the reference: std::stable_sort by (key, record number) ----

std::vector<Pair> Reference(std::vector<Pair> pairs, bool unique, bool ascending,
                            const uint8_t* collation) {
    // Trimmed copies make "AB  " and "AB" equal here, as they are in the sorter.
    for (auto& p : pairs)
        if (p.Key.Kind == vkText) p.Key.TrimRight();
    // Kinds are grouped (raw, text, numbers, dates); values compare within a kind.
    const auto group = [](const TtvVariant& v) {
        // The numbering gives raw before text before numbers before dates, the order
        // KeysComeBackInTheKindTheyWentIn checks.
        return v.Kind == vkRaw ? 0 : v.Kind == vkText ? 1 : v.Kind == vkNumber ? 2 : 3;
    };
    const auto keyOrder = [collation, group](const Pair& a, const Pair& b) {
        if (group(a.Key) != group(b.Key)) return group(a.Key) < group(b.Key) ? -1 : 1;
        int32_t diff = 0;
        // diff receives a second result that the reference does not use; only the sign of the
        // answer matters.
        return a.Key.Compare(&b.Key, diff, collation, -1);
    };
    std::stable_sort(pairs.begin(), pairs.end(), [&](const Pair& a, const Pair& b) {
        int c = keyOrder(a, b);
        if (c == 0) {
            // Ties on key fall back to record numbers compared as unsigned 32-bit values, so two
            // pairs compare equal only when key and record both match.
            const auto ra = static_cast<uint32_t>(a.Record), rb = static_cast<uint32_t>(b.Record);
            c = ra < rb ? -1 : (ra > rb ? 1 : 0);
        }
        // Descending flips the whole comparison, record numbers included: keys B, A, B, A added as
        // records 1 to 4 come out 3, 1, 4, 2.
        return ascending ? c < 0 : c > 0;
    });
    // Unique keeps the first pair of each run of equal keys after sorting; ascending that is the
    // lowest record, descending the highest (B, A, B, A give 2, 1 and 3, 4). The test is by
    // keyOrder, so keys equal under the collation, such as "abc" and "ABC" with CaseBlind, count
    // as one.
    if (unique) {
        std::vector<Pair> kept;
        for (auto& p : pairs)
            if (kept.empty() || keyOrder(kept.back(), p) != 0) kept.push_back(p);
        pairs = std::move(kept);
    }
    return pairs;
}

// Same kind, same record, and the very bytes that went in (numbers: the same value).
void ExpectSame(const std::vector<Pair>& actual, const std::vector<Pair>& expected) {
    // Sizes are checked first so that the indexing below stays in range; an ASSERT failing here
    // leaves this helper, not the calling test.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE("pair " + std::to_string(i));
        const Pair& a = actual[i];
        const Pair& e = expected[i];
        ASSERT_EQ(a.Record, e.Record);
        ASSERT_EQ(a.Key.Kind, e.Key.Kind);
        // Numbers are compared as values, so 0 and -0.0 pass as equal.
        if (e.Key.Kind == vkNumber)
            ASSERT_EQ(a.Key.AsNumber(), e.Key.AsNumber());
        else if (e.Key.Kind == vkDate)
            ASSERT_EQ(a.Key.AsDate(), e.Key.AsDate());
        else
            ASSERT_EQ(std::string(a.Key.TextView()), std::string(e.Key.TextView()));
    }
}

// ---- key generators ----

enum class KeyKind {
    FixedText,
    MixedCaseText,
    RawEscapes,
    RawNumeric,
    Numbers,
    Dates,
    AllEqual,     // one text value for every record
    NearWordEdge, // texts of 12 to 20 bytes sharing all but their last byte
    LastByteOnly, // 240-byte raw keys that differ in their last byte alone
    MixedKinds,   // raw, text, numbers and dates in one sort
};

// Makes count keys of one shape from rng; the same seed gives the same keys, so each case can be
// repeated. MixedKinds recurses for one key of a kind drawn from the same rng.
std::vector<TtvVariant> MakeKeys(KeyKind kind, int count, std::mt19937& rng) {
    std::vector<TtvVariant> keys;
    // Answers a value from 0 to n - 1.
    const auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    for (int i = 0; i < count; ++i) {
        switch (kind) {
        case KeyKind::FixedText:
        case KeyKind::MixedCaseText: {
            // Fixed length 12, shared prefixes, many duplicates, some all blank.
            static const char* const prefixes[] = {"SMITH", "SMITHSON", "SM", "JONES", "", "A"};
            // The blank among the letters puts blanks inside keys as well as at their end; the
            // mixed-case letters give the collation cases something to fold.
            const char* letters = kind == KeyKind::FixedText ? "AB Z" : "aAbB z";
            std::string s = prefixes[pick(6)];
            const int extra = pick(5);
            for (int j = 0; j < extra; ++j)
                s += letters[pick(static_cast<int>(std::strlen(letters)))];
            // The longest draw, "SMITHSON" with four letters, is exactly 12 bytes, so resize only
            // pads with blanks and never cuts.
            s.resize(12, ' ');
            keys.push_back(Text(s));
            break;
        }
        case KeyKind::RawEscapes: {
            // Bytes the sort form escapes, lengths making keys prefixes of others.
            static const char bytes[] = {'\0', '\1', '\2', '\xFF'};
            std::string s;
            // Lengths of 0 to 5 give empty keys and keys that are prefixes of others.
            const int length = pick(6);
            for (int j = 0; j < length; ++j)
                s += bytes[pick(4)];
            keys.push_back(Raw(s));
            break;
        }
        case KeyKind::RawNumeric: {
            // 8 bytes ordered like the numbers they stand for, from a small range.
            const uint64_t v = 0x8000000000000000u + static_cast<uint64_t>(pick(1000)) - 500;
            std::string s(8, '\0');
            for (int j = 0; j < 8; ++j)
                s[static_cast<size_t>(j)] = static_cast<char>(v >> (56 - 8 * j));
            keys.push_back(Raw(s));
            break;
        }
        case KeyKind::Numbers: {
            // Besides -0.0 and 0, the specials hold the double just above 1 and the one just below
            // -2, values near the ends of the range, the smallest subnormals of each sign and both
            // infinities.
            static const double special[] = {-3,
                                             -2,
                                             -1.5,
                                             -1,
                                             -0.0,
                                             0,
                                             0.5,
                                             1,
                                             1 + std::ldexp(1.0, -52),
                                             2,
                                             -2 - std::ldexp(1.0, -51),
                                             1e300,
                                             -1e300,
                                             5e-324,
                                             -5e-324,
                                             std::numeric_limits<double>::infinity(),
                                             -std::numeric_limits<double>::infinity()};
            // A quarter of the keys are specials, a quarter whole numbers from -50 to 50, and half
            // an integer from -2^19 to 2^19 - 1 scaled by 2^-k for k from 0 to 39.
            const int which = pick(4);
            if (which == 0)
                keys.push_back(Number(special[pick(static_cast<int>(std::size(special)))]));
            else if (which == 1)
                keys.push_back(Number(pick(101) - 50));
            else
                keys.push_back(
                    Number(std::ldexp(static_cast<double>(pick(1 << 20)) - (1 << 19), -pick(40))));
            break;
        }
        case KeyKind::Dates: {
            static const int32_t special[] = {0, 2451545, std::numeric_limits<int32_t>::min(),
                                              std::numeric_limits<int32_t>::max(), -1};
            // One key in five is a special (int32 extremes, -1, 0 or a day number); the rest fall
            // from -1000 to 1000, so negative dates are common.
            keys.push_back(pick(5) == 0 ? Date(special[pick(5)]) : Date(pick(2001) - 1000));
            break;
        }
        case KeyKind::AllEqual:
            keys.push_back(Text("SAME"));
            break;
        case KeyKind::NearWordEdge: {
            // The sort form holds its first 16 bytes apart from the rest: keys that
            // differ just before, at and just after that edge.
            std::string s(static_cast<size_t>(11 + pick(9)), 'K');
            // 11 to 19 'K's plus one last byte gives the 12 to 20 bytes the enum names.
            s += "AB\x01"[pick(3)];
            keys.push_back(Text(s));
            break;
        }
        case KeyKind::LastByteOnly: {
            std::string s(240, '\x02');
            // Only the last of 240 bytes varies, among NUL, 1, 2 and 0xFF.
            s.back() = "\0\1\2\xFF"[pick(4)];
            keys.push_back(Raw(s));
            break;
        }
        case KeyKind::MixedKinds: {
            static const KeyKind kinds[] = {KeyKind::FixedText, KeyKind::RawEscapes,
                                            KeyKind::Numbers, KeyKind::Dates};
            auto one = MakeKeys(kinds[pick(4)], 1, rng);
            keys.push_back(std::move(one.front()));
            break;
        }
        }
    }
    return keys;
}

// Record numbers 1..count in a shuffled order, some of them beyond 2^24 so that all
// four bytes of the record number take part.
std::vector<int32_t> MakeRecords(int count, std::mt19937& rng) {
    // Records run 1..count; multiples of 7 get 2^24 added (7 becomes 16777223), so no number
    // repeats and none is zero.
    std::vector<int32_t> records(static_cast<size_t>(count));
    std::iota(records.begin(), records.end(), 1);
    for (auto& r : records)
        if (r % 7 == 0) r += 0x01000000;
    std::shuffle(records.begin(), records.end(), rng);
    return records;
}

// Maps 'a' to 'z' onto 'A' to 'Z' and leaves every other byte as it is; each call refills the same
// static table with the same contents.
const uint8_t* CaseBlind() {
    static uint8_t table[256];
    for (int c = 0; c < 256; ++c)
        table[c] = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return table;
}

// Maps each byte b to 255 - b, so text compares in the reverse of byte order.
const uint8_t* Reversed() {
    static uint8_t table[256];
    for (int c = 0; c < 256; ++c)
        table[c] = static_cast<uint8_t>(255 - c);
    return table;
}

// ---- the sorter against the reference ----

struct SortCase {
    // Small selects SmallLimits instead of the defaults; Collation is a function answering a
    // table, or null for no table.
    const char* Name;
    KeyKind Kind;
    int Count;
    bool Unique;
    bool Ascending;
    bool Small;
    const uint8_t* (*Collation)();
};

// The "in memory" cases use the default limits, and the test below expects them to spill nothing.
const SortCase sortCases[] = {
    {"text", KeyKind::FixedText, 5000, false, true, true, nullptr},
    {"text descending", KeyKind::FixedText, 5000, false, false, true, nullptr},
    {"text unique", KeyKind::FixedText, 5000, true, true, true, nullptr},
    {"text unique descending", KeyKind::FixedText, 5000, true, false, true, nullptr},
    {"text in memory", KeyKind::FixedText, 5000, false, true, false, nullptr},
    {"text case-blind collation", KeyKind::MixedCaseText, 5000, false, true, true, CaseBlind},
    {"text case-blind unique", KeyKind::MixedCaseText, 5000, true, true, true, CaseBlind},
    {"text reversed collation", KeyKind::MixedCaseText, 3000, false, true, true, Reversed},
    {"raw escapes", KeyKind::RawEscapes, 4000, false, true, true, nullptr},
    {"raw escapes descending unique", KeyKind::RawEscapes, 4000, true, false, true, nullptr},
    {"raw 8-byte numeric", KeyKind::RawNumeric, 5000, false, true, true, nullptr},
    {"raw 8-byte numeric unique", KeyKind::RawNumeric, 5000, true, true, true, nullptr},
    {"numbers", KeyKind::Numbers, 5000, false, true, true, nullptr},
    {"numbers descending unique", KeyKind::Numbers, 5000, true, false, true, nullptr},
    {"dates", KeyKind::Dates, 3000, false, true, true, nullptr},
    {"dates unique in memory", KeyKind::Dates, 3000, true, true, false, nullptr},
    {"one key", KeyKind::FixedText, 1, false, true, true, nullptr},
    {"one key unique descending", KeyKind::Numbers, 1, true, false, false, nullptr},
};

TEST(TtvSort, MatchesStableSortByKeyAndRecord) {
    for (const SortCase& c : sortCases)
        for (const int32_t threads : {1, 2}) {
            SCOPED_TRACE(std::string(c.Name) + (threads == 1 ? ", one thread" : ", two threads"));
            // The same seed for both thread counts, so the one-thread and two-thread sorts see
            // identical keys and records.
            std::mt19937 rng(20240611);
            const auto keys = MakeKeys(c.Kind, c.Count, rng);
            // Record numbers never repeat, so no pair is added twice; Reference would keep such a
            // pair twice, which PairAddedTwiceComesOutOnce shows the sorter does not.
            const auto records = MakeRecords(c.Count, rng);
            const uint8_t* collation = c.Collation ? c.Collation() : nullptr;
            TtvSortLimits limits = c.Small ? SmallLimits() : TtvSortLimits();
            limits.Threads = threads;
            // 12 bytes hold the padded text keys as well as numbers and dates.
            TtvSort sorter(12, c.Unique, c.Ascending, collation, limits);
            const std::vector<Pair> added = AddAll(sorter, keys, records);
            // KeyCount counts every add, duplicates of a key included, even when the sort is
            // unique.
            EXPECT_EQ(sorter.KeyCount, c.Count);
            const auto actual = Drain(sorter);
            ExpectSame(actual, Reference(added, c.Unique, c.Ascending, collation));
            // Only the larger small-limit cases are sure to fill the block several times; "one
            // key" is left out.
            if (c.Small && c.Count > 1000) {
                // The case went through several runs and merges on disk.
                EXPECT_GT(sorter.Stats().BlockFlushes, 3);
                EXPECT_GT(sorter.Stats().LevelMerges, 1);
                EXPECT_GT(sorter.Stats().SpilledBytes, 0);
            }
            // The default limits are expected to hold every case here without writing to disk.
            if (!c.Small) {
                EXPECT_EQ(sorter.Stats().SpilledBytes, 0);
            }
        }
}

// Many random sorts of every kind of key and option, in memory and through forced
// spills, each against the reference.
TEST(TtvSort, RandomSortsMatchStableSort) {
    static const KeyKind kinds[] = {
        KeyKind::FixedText,    KeyKind::MixedCaseText, KeyKind::RawEscapes, KeyKind::RawNumeric,
        KeyKind::Numbers,      KeyKind::Dates,         KeyKind::AllEqual,   KeyKind::NearWordEdge,
        KeyKind::LastByteOnly, KeyKind::MixedKinds};
    static const uint8_t* (*const collations[])() = {nullptr, CaseBlind, Reversed};
    std::mt19937 rng(77);
    for (int round = 0; round < 60; ++round) {
        // Kinds are taken in turn, so each of the ten kinds gets six rounds.
        const KeyKind kind = kinds[static_cast<size_t>(round) % std::size(kinds)];
        const int count = 1 + static_cast<int>(rng() % 2500);
        const bool unique = rng() % 2 == 0;
        const bool ascending = rng() % 2 == 0;
        // Two rounds in three use SmallLimits and go through spills.
        const bool small = rng() % 3 != 0;
        const auto table = collations[rng() % std::size(collations)];
        const uint8_t* collation = table ? table() : nullptr;
        // Threads go 2, 2, 1, 1, 2, 2, ... over the rounds.
        const int32_t threads = round / 2 % 2 == 0 ? 2 : 1;
        SCOPED_TRACE("round " + std::to_string(round) + " count " + std::to_string(count) +
                     (unique ? " unique" : "") + (ascending ? "" : " descending") +
                     (small ? " spilled" : "") + (collation ? " collation" : "") +
                     (threads == 1 ? " one thread" : ""));
        const auto keys = MakeKeys(kind, count, rng);
        // Records shuffled, or added from the highest down.
        auto records = MakeRecords(count, rng);
        // Sorting through reverse iterators leaves the records in descending order, from the
        // highest down.
        if (round % 4 == 1) std::sort(records.rbegin(), records.rend());
        TtvSortLimits limits = small ? SmallLimits() : TtvSortLimits();
        limits.Threads = threads;
        // 240 is the largest length accepted (241 is refused in Errors) and fits the LastByteOnly
        // keys.
        TtvSort sorter(240, unique, ascending, collation, limits);
        const std::vector<Pair> added = AddAll(sorter, keys, records);
        ExpectSame(Drain(sorter), Reference(added, unique, ascending, collation));
    }
}

// With two threads the last block, when large, is sorted as two halves at once (one
// on the helper) that become two inputs of the final merge. Blocks of 512 KiB hold
// about 21 000 pairs of numbers: 42 000 pairs give one run and a last block of about
// 20 000.
TEST(TtvSort, LastBlockSortedInTwoHalvesMatchesStableSort) {
    struct Case {
        const char* Name;
        KeyKind Kind;
        bool Unique;
        bool Ascending;
    };
    const Case cases[] = {
        {"numbers", KeyKind::Numbers, false, true},
        {"numbers descending unique", KeyKind::Numbers, true, false},
        {"dates unique", KeyKind::Dates, true, true},
        {"text descending", KeyKind::FixedText, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TtvSortLimits limits;
        limits.BlockSize = 1 << 20;
        limits.BlockCount = 1;
        std::mt19937 rng(4242);
        const int count = 42000;
        const auto keys = MakeKeys(c.Kind, count, rng);
        const auto records = MakeRecords(count, rng);
        TtvSort sorter(12, c.Unique, c.Ascending, nullptr, limits);
        const std::vector<Pair> added = AddAll(sorter, keys, records);
        ExpectSame(Drain(sorter), Reference(added, c.Unique, c.Ascending, nullptr));
        // One flush writes the first run; the widest merge of 3 is that run plus the two halves of
        // the last block.
        EXPECT_EQ(sorter.Stats().BlockFlushes, 1);
        EXPECT_EQ(sorter.Stats().WidestMerge, 3);
    }
}

// ---- the cases the order rules name ----

TEST(TtvSort, ListedOrders) {
    struct Case {
        const char* Name;
        std::vector<TtvVariant> Keys; // added with records 1, 2, 3, ...
        bool Unique;
        bool Ascending;
        std::vector<int32_t> Records; // expected output order
    };
    // Each expected list follows from the keys with records 1 upward: numbers 3, 0.5, -1, 0, -2,
    // -3 ascend as -3, -2, -1, 0, 0.5, 3, that is records 6, 5, 3, 4, 2, 1; among raw keys "A"
    // precedes "A" plus NUL, which precedes "A" plus byte 1.
    const Case cases[] = {
        {"equal keys in record order",
         {Text("B"), Text("A"), Text("B"), Text("A")},
         false,
         true,
         {2, 4, 1, 3}},
        {"descending: equal keys in descending record order",
         {Text("B"), Text("A"), Text("B"), Text("A")},
         false,
         false,
         {3, 1, 4, 2}},
        {"unique keeps the lowest record",
         {Text("B"), Text("A"), Text("B"), Text("A")},
         true,
         true,
         {2, 1}},
        {"unique descending keeps the highest record",
         {Text("B"), Text("A"), Text("B"), Text("A")},
         true,
         false,
         {3, 4}},
        {"trailing blanks do not count", {Text("AB  "), Text("AB"), Text("AB ")}, true, true, {1}},
        {"a prefix comes first",
         {Text("ABC"), Text("AB"), Text("A"), Text("")},
         false,
         true,
         {4, 3, 2, 1}},
        {"numbers",
         {Number(3), Number(0.5), Number(-1), Number(0), Number(-2), Number(-3)},
         false,
         true,
         {6, 5, 3, 4, 2, 1}},
        {"-0 and 0 are one value", {Number(0.0), Number(-0.0), Number(1)}, true, true, {1, 3}},
        {"raw: NUL bytes and prefixes",
         {Raw(std::string("A\0", 2)), Raw("A"), Raw("A\x01")},
         false,
         true,
         {2, 1, 3}},
        {"dates are signed", {Date(5), Date(-5), Date(0)}, false, true, {2, 3, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The same order is expected under the default limits and under SmallLimits.
        for (bool small : {false, true}) {
            TtvSort sorter(20, c.Unique, c.Ascending, nullptr,
                           small ? SmallLimits() : TtvSortLimits());
            for (size_t i = 0; i < c.Keys.size(); ++i)
                sorter.AddSortKey(c.Keys[i], static_cast<int32_t>(i + 1));
            std::vector<int32_t> order;
            for (const auto& p : Drain(sorter))
                order.push_back(p.Record);
            EXPECT_EQ(order, c.Records);
        }
    }
}

TEST(TtvSort, KeysComeBackInTheKindTheyWentIn) {
    // Without a limits argument the sorter uses its default limits.
    TtvSort sorter(20, false, true, nullptr);
    sorter.AddSortKey(Text("AB   "), 1);
    sorter.AddSortKey(Number(-0.1), 2);
    sorter.AddSortKey(Date(2451545), 3);
    sorter.AddSortKey(Raw(std::string("\0\1\2 ", 4)), 4);
    TtvVariant key;
    int32_t record = 0;
    // Kinds are grouped: raw, text, number, date.
    ASSERT_TRUE(sorter.NextSortKey(key, record));
    EXPECT_EQ(record, 4);
    EXPECT_EQ(key.Kind, vkRaw);
    // The raw key keeps its NULs and its trailing blank, while the text key below comes back
    // trimmed to "AB".
    EXPECT_EQ(std::string(key.TextView()), std::string("\0\1\2 ", 4));
    ASSERT_TRUE(sorter.NextSortKey(key, record));
    EXPECT_EQ(key.Kind, vkText);
    EXPECT_EQ(std::string(key.TextView()), "AB");
    ASSERT_TRUE(sorter.NextSortKey(key, record));
    EXPECT_EQ(key.Kind, vkNumber);
    EXPECT_EQ(key.AsNumber(), -0.1);
    ASSERT_TRUE(sorter.NextSortKey(key, record));
    EXPECT_EQ(key.Kind, vkDate);
    EXPECT_EQ(key.AsDate(), 2451545);
    EXPECT_FALSE(sorter.NextSortKey(key, record));
}

// The same key with the same record number, added twice, is expected to come out once, whether
// both copies sit in one block or in different runs.
TEST(TtvSort, PairAddedTwiceComesOutOnce) {
    for (bool small : {false, true}) {
        SCOPED_TRACE(small ? "across runs" : "in one block");
        TtvSort sorter(20, false, true, nullptr, small ? SmallLimits() : TtvSortLimits());
        sorter.AddSortKey(Text("SAME"), 7);
        std::mt19937 rng(1);
        // Enough other keys in between to fill the small block several times.
        for (int i = 0; i < 2000; ++i)
            sorter.AddSortKey(Text("K" + std::to_string(rng())), 100 + i);
        sorter.AddSortKey(Text("SAME"), 7);
        int same = 0;
        for (const auto& p : Drain(sorter))
            if (p.Record == 7) ++same;
        EXPECT_EQ(same, 1);
    }
}

TEST(TtvSort, CaseBlindCollationKeepsEachRecordsOwnText) {
    // "abc", "ABC" and "aBc" are one key under CaseBlind, so they are ordered by record, 1, 2, 3,
    // each with its own spelling, and "Abd" follows them.
    TtvSort sorter(10, false, true, CaseBlind());
    sorter.AddSortKey(Text("abc"), 3);
    sorter.AddSortKey(Text("ABC"), 2);
    sorter.AddSortKey(Text("Abd"), 1);
    sorter.AddSortKey(Text("aBc"), 1);
    const auto out = Drain(sorter);
    ASSERT_EQ(out.size(), 4u);
    const std::pair<std::string, int32_t> expected[] = {
        {"aBc", 1}, {"ABC", 2}, {"abc", 3}, {"Abd", 1}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(std::string(out[i].Key.TextView()), expected[i].first);
        EXPECT_EQ(out[i].Record, expected[i].second);
    }
}

// ---- empty input, phases, errors ----

TEST(TtvSort, EmptySortReturnsNothing) {
    // Nothing is added; retrieval answers false at once and again on a second call.
    TtvSort sorter(10, false, true, nullptr);
    TtvVariant key;
    int32_t record = 0;
    EXPECT_FALSE(sorter.NextSortKey(key, record));
    EXPECT_FALSE(sorter.NextSortKey(key, record));
    EXPECT_EQ(sorter.KeyCount, 0);
}

TEST(TtvSort, Errors) {
    struct Case {
        const char* Name;
        void (*Run)();
        const char* Message;
    };
    // The same length message covers each length case: 11 characters in a sort of 10, "X" plus ten
    // blanks (blanks count for length though not for order), and a number in a sort of 7-byte
    // keys.
    const Case cases[] = {
        {"max key length above 240", [] { TtvSort(241, false, true, nullptr); },
         "Sort key length greater than 240 bytes"},
        {"text one character over the max",
         [] {
             TtvSort s(10, false, true, nullptr);
             s.AddSortKey(Text(std::string(11, 'X')), 1);
         },
         "Sort key length greater than 240 bytes"},
        {"blanks count for the length",
         [] {
             TtvSort s(10, false, true, nullptr);
             s.AddSortKey(Text("X" + std::string(10, ' ')), 1);
         },
         "Sort key length greater than 240 bytes"},
        {"a number in a sort of 7-byte keys",
         [] {
             TtvSort s(7, false, true, nullptr);
             s.AddSortKey(Number(1), 1);
         },
         "Sort key length greater than 240 bytes"},
        {"adding after retrieval began",
         [] {
             TtvSort s(10, false, true, nullptr);
             s.AddSortKey(Text("A"), 1);
             TtvVariant k;
             int32_t r;
             s.NextSortKey(k, r);
             s.AddSortKey(Text("B"), 2);
         },
         "Cannot add sort keys after beginning retrieval"},
        {"adding after an empty retrieval",
         [] {
             TtvSort s(10, false, true, nullptr);
             TtvVariant k;
             int32_t r;
             s.NextSortKey(k, r);
             s.AddSortKey(Text("B"), 2);
         },
         "Cannot add sort keys after beginning retrieval"},
        {"logical key",
         [] {
             TtvSort s(10, false, true, nullptr);
             TtvVariant v;
             v.SetBoolean(1);
             s.AddSortKey(v, 1);
         },
         "Variant type cannot be sorted"},
        {"no value", [] { TtvSort(10, false, true, nullptr).AddSortKey(TtvVariant(), 1); },
         "Variant type cannot be sorted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        try {
            c.Run();
            ADD_FAILURE() << "no error";
        } catch (const ETarnisError& e) {
            // The message must match exactly, not merely begin with the text.
            EXPECT_STREQ(e.what(), c.Message);
        }
    }
}

TEST(TtvSort, KeysAtTheLengthLimitAreSorted) {
    for (const bool raw : {false, true}) {
        SCOPED_TRACE(raw ? "raw" : "text");
        TtvSort sorter(240, false, true, nullptr, SmallLimits());
        std::mt19937 rng(5);
        std::vector<Pair> added;
        // Every third byte of 240 (80 positions) is NUL, 1, 'A' or 'Z', the rest 'A'; records run
        // 1 to 300.
        for (int i = 1; i <= 300; ++i) {
            // 240 bytes, many of them escaped in the sort form.
            std::string s(240, 'A');
            for (size_t j = 0; j < s.size(); j += 3)
                s[j] = "\0\1AZ"[rng() % 4];
            added.push_back({raw ? Raw(s) : Text(s), i});
        }
        for (const auto& p : added)
            sorter.AddSortKey(p.Key, p.Record);
        ExpectSame(Drain(sorter), Reference(added, false, true, nullptr));
    }
}

// ---- memory and temporary files ----

TEST(TtvSort, MemoryStaysWithinTheBound) {
    struct Case {
        const char* Name;
        int64_t ResidentBytes;
        int32_t MergeWidth;
        int32_t Threads;
    };
    const Case cases[] = {
        {"runs kept in memory up to a budget", 16384, 16, 2},
        {"two-way merges over many levels", 0, 2, 2},
        {"two-way merges on one thread", 0, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TtvSortLimits limits = SmallLimits();
        limits.ResidentBytes = c.ResidentBytes;
        limits.MergeWidth = c.MergeWidth;
        limits.Threads = c.Threads;
        TtvSort sorter(20, false, true, nullptr, limits);
        std::mt19937 rng(9);
        // Each key is "K" plus up to 10 digits plus up to 3, at most 14 bytes, within the limit of
        // 20.
        const int count = 100000;
        int64_t keyBytes = 0;
        for (int i = 1; i <= count; ++i) {
            std::string s = "K" + std::to_string(rng()) + std::to_string(rng() % 1000);
            // The 4 stands for the record number that goes with each key.
            keyBytes += static_cast<int64_t>(s.size()) + 4;
            sorter.AddSortKey(Text(s), i);
        }
        // The bound comes from the limits the sorter actually uses, which may differ from those
        // passed in, such as BlockCount raised to the smallest block.
        const int64_t bound = TtvSort::MemoryBound(sorter.Limits());
        // The data is many times what the sorter may hold.
        EXPECT_GT(keyBytes, 10 * bound);
        TtvVariant previous, key;
        int32_t record = 0, n = 0;
        while (sorter.NextSortKey(key, record)) {
            int32_t diff;
            if (n++ > 0) {
                // Without a collation every key must be strictly greater than the one before.
                ASSERT_LT(previous.Compare(&key, diff, nullptr, -1), 0);
            }
            previous = key;
        }
        EXPECT_EQ(n, count);
        EXPECT_GT(sorter.Stats().LevelMerges, 10);
        EXPECT_LE(sorter.Stats().WidestMerge, c.MergeWidth);
        // The highest memory use seen during the sort must not pass the bound.
        EXPECT_LE(sorter.Stats().PeakBytes, bound);
    }
}

TEST(TtvSort, TemporaryFilesLeaveNothingBehind) {
    test::TempDir dir;
    // Counts the entries of the temporary directory.
    const auto entries = [&dir] {
        return std::distance(std::filesystem::directory_iterator(dir.Path()),
                             std::filesystem::directory_iterator());
    };
    // Destroyed halfway through the retrieval, or while adding (with two threads the
    // helper may then be writing a run).
    for (const bool retrieving : {true, false}) {
        SCOPED_TRACE(retrieving ? "destroyed while taking pairs" : "destroyed while adding");
        {
            TtvSortLimits limits = SmallLimits();
            limits.TempDirectory = dir.Path();
            TtvSort sorter(20, false, true, nullptr, limits);
            for (int i = 1; i <= 3000; ++i)
                sorter.AddSortKey(Text("R" + std::to_string(i * 7919 % 3001)), i);
            ASSERT_GT(sorter.Stats().BlockFlushes, 0);
            // Spilled runs are not expected to show as entries in the directory, during the sort
            // or after it.
            EXPECT_EQ(entries(), 0);
            if (retrieving) {
                TtvVariant key;
                int32_t record;
                for (int i = 0; i < 1500; ++i)
                    ASSERT_TRUE(sorter.NextSortKey(key, record));
                EXPECT_GT(sorter.Stats().SpilledBytes, 0);
                EXPECT_EQ(entries(), 0);
            }
        }
        // Destroying the sorter in either phase must leave the directory empty.
        EXPECT_EQ(entries(), 0);
    }
}

// The error handler the failure test installs: it notes the thread it runs on.
std::thread::id handlerThread;

// Records which thread reports the error, then hands it to DefaultEngineError; the test below
// expects that default to end in an ETarnisError.
void NotingHandler(int32_t Code, int32_t SubCode, std::string_view Info) {
    handlerThread = std::this_thread::get_id();
    DefaultEngineError(Code, SubCode, Info);
}

TEST(TtvSort, FailedSpillIsReportedAndRepeated) {
    for (const int32_t threads : {1, 2}) {
        SCOPED_TRACE(threads == 1 ? "one thread" : "two threads: the helper fails");
        test::TempDir dir;
        TtvSortLimits limits = SmallLimits();
        // A subdirectory that was never made, so the first spill fails with "Path not found".
        limits.TempDirectory = dir.File("missing");
        limits.Threads = threads;
        TtvSort sorter(20, false, true, nullptr, limits);
        const std::string expected = "Path not found - " + limits.TempDirectory;
        std::string first;
        handlerThread = {};
        // The original handler is put back after the loop, so later tests report errors as usual.
        const TEngineErrorProc saved = EngineErrorProc;
        EngineErrorProc = NotingHandler;
        try {
            for (int i = 1; i <= 5000; ++i)
                sorter.AddSortKey(Text("R" + std::to_string(i * 7919 % 5003)), i);
        } catch (const ETarnisError& e) {
            first = e.what();
        }
        EngineErrorProc = saved;
        EXPECT_EQ(first, expected);
        // Reported on the caller's thread, where a program's handler may show it.
        EXPECT_EQ(handlerThread, std::this_thread::get_id());
        TtvVariant key;
        int32_t record;
        // After the failure the sorter refuses both more adds and retrieval with the same message.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                if (attempt == 0)
                    sorter.AddSortKey(Text("X"), 1);
                else
                    sorter.NextSortKey(key, record);
                ADD_FAILURE() << "no error";
            } catch (const ETarnisError& e) {
                EXPECT_EQ(std::string(e.what()), expected);
            }
        }
    }
}

} // namespace
} // namespace tarnis
