// Field access on the current record image: lookup by name, the field layout, raw
// characters, numbers, dates, logicals, display and entry text, blank records,
// deletion marks, the binary fields of Visual FoxPro tables and memo fields.
#include "engine/table/dbf_fields.h"

#include "engine/base/errors.h"
#include "engine/table/table_create.h"
#include "platform/format_settings.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace tarnis {
namespace {

using namespace std::string_literals;

// ---------------------------------------------------------------------------
// helpers
// ---------------------------------------------------------------------------

struct TReport {
    int32_t Code;
    int32_t SubCode;
    std::string Info;
    bool operator==(const TReport&) const = default;
};
[[maybe_unused]] std::ostream& operator<<(std::ostream& out, const TReport& r) {
    return out << r.Code << "/" << r.SubCode << " \"" << r.Info << "\"";
}

// The reports of the running test; the handler returns, so the failing operation
// goes on to give its neutral result.
std::vector<TReport> Reports;

// Installed as EngineErrorProc in SetUp. It only records the report and returns, so the engine
// call carries on and each test can check its neutral result and the report together.
void RecordReport(int32_t Code, int32_t SubCode, std::string_view Info) {
    Reports.push_back({Code, SubCode, std::string(Info)});
}

// Copies the value's four bytes in host byte order; on a little-endian host these match the
// little-endian values that the binary fields of the expected images hold.
std::string Le32(int32_t v) {
    std::string bytes(4, '\0');
    std::memcpy(bytes.data(), &v, 4);
    return bytes;
}
std::string Le64(int64_t v) {
    std::string bytes(8, '\0');
    std::memcpy(bytes.data(), &v, 8);
    return bytes;
}
// The double's eight bytes as they lie in memory, for B fields of Visual FoxPro tables, which hold
// the raw double.
std::string DoubleBytes(double v) {
    std::string bytes(8, '\0');
    std::memcpy(bytes.data(), &v, 8);
    return bytes;
}

// A T field value is days after day 1721425 times this, plus the milliseconds of the day, so day
// 1721425 at 0 ms reads as 0.
constexpr double MsPerDay = 86400000.0;
constexpr double Nan = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// Puts the locale settings back as the test found them.
class FormatSettingsGuard {
public:
    // Restores the whole settings struct copied at construction, so a test may change patterns and
    // separators even when an assertion leaves the test early.
    ~FormatSettingsGuard() { FormatSettings = saved_; }

private:
    // Copied from the global when the guard is built, so the guard must be declared before the
    // test changes FormatSettings.
    TFormatSettings saved_ = FormatSettings;
};

// A table that logs its Notify events.
class TNotifyLog : public TVO_dBaseFld {
public:
    using TVO_dBaseFld::TVO_dBaseFld;
    std::vector<std::pair<int32_t, int32_t>> Events;
    // Logs the pair before forwarding, so the base class still handles the event; a field change
    // arrives as event 1 with the field number, e.g. {1, 2} for the second field.
    bool Notify(TNotifyEvent Event, int32_t Value) override {
        Events.emplace_back(static_cast<int32_t>(Event), Value);
        return TVO_dBaseFld::Notify(Event, Value);
    }
};

// Each test gets a fresh temporary directory and at most one open table, and its engine reports go
// into Reports.
class FieldTest : public ::testing::Test {
protected:
    test::TempDir dir;
    // Held as the base type even when Open builds a TNotifyLog, so Image, Stored and the other
    // helpers work on any table the test opened.
    std::unique_ptr<TVO_dBaseFld> table;

    void SetUp() override {
        // Reports is global and shared by every test, so each test starts with it empty.
        Reports.clear();
        EngineErrorProc = RecordReport;
    }
    void TearDown() override {
        // Closes the table while RecordReport is still installed, so a report raised on closing is
        // recorded, then restores the throwing default handler.
        table.reset();
        EngineErrorProc = DefaultEngineError;
    }

    // Creates the file from the descriptors and opens it; Table lets a test get a subclass such as
    // TNotifyLog back under its own type.
    template <typename Table = TVO_dBaseFld>
    Table& Open(uint8_t version, const std::vector<TFieldDescriptor>& fields,
                const std::string& name = "T.DBF") {
        // Closes the previous table first, so a test that calls Open twice has no table open while
        // the next file is created.
        table.reset();
        CreateTableFile(dir.File(name), version, fields);
        auto opened = std::make_unique<Table>(dir.File(name), true, false);
        // The reference is taken before the move, because the base-typed member no longer gives
        // the derived type without a cast.
        Table& result = *opened;
        table = std::move(opened);
        return result;
    }
    void Reopen() {
        // Copied before the reset, since FileName belongs to the table that is destroyed.
        const std::string name = table->FileName;
        table.reset();
        // A fresh plain table sees only what the file holds, so anything that lived only in the
        // old table's memory is gone.
        table = std::make_unique<TVO_dBaseFld>(name, true, false);
    }

    // The whole record image, with the deletion flag in byte 0; fields start at offset 1, as the
    // layout test shows.
    std::string Image() const {
        return {reinterpret_cast<const char*>(table->CurrentRecord),
                static_cast<size_t>(table->RecordLength)};
    }
    // Overwrites every byte, the deletion flag too, so a test can see exactly which bytes an
    // operation rewrites.
    void Fill(char c) {
        std::memset(table->CurrentRecord, c, static_cast<size_t>(table->RecordLength));
    }
    // The field's bytes in the record image, zero bytes included.
    std::string Stored(int32_t no) const {
        // Exactly FieldLength bytes from FieldOffset, so zero bytes and trailing blanks stay
        // visible, which GetRawN would hide.
        return {reinterpret_cast<const char*>(table->CurrentRecord + table->FieldOffset(no)),
                static_cast<size_t>(table->FieldLength(no))};
    }
    void Store(int32_t no, const std::string& bytes) {
        // ASSERT inside a void helper returns only from the helper: the failure is recorded,
        // nothing is written, and the test goes on.
        ASSERT_EQ(bytes.size(), static_cast<size_t>(table->FieldLength(no)));
        std::memcpy(table->CurrentRecord + table->FieldOffset(no), bytes.data(), bytes.size());
    }
    // The file on disk, which shows only what the table has written so far and not the current
    // image.
    std::string FileBytes() const { return test::ReadFileBytes(table->FileName); }

    // The message the default handler throws for what `action` reports.
    std::string Message(const std::function<void()>& action) {
        // With the default handler a report becomes an ETarnisError whose what() is returned; "no
        // error" comes back when the action does not throw.
        EngineErrorProc = DefaultEngineError;
        std::string message = "no error";
        try {
            action();
        } catch (const ETarnisError& e) {
            message = e.what();
        }
        // Reinstalls the recording handler so later checks in the same test see reports again.
        EngineErrorProc = RecordReport;
        return message;
    }
};

// ---------------------------------------------------------------------------
// lookup and layout
// ---------------------------------------------------------------------------

TEST_F(FieldTest, LookupIgnoresLetterCaseAndTrailingBlanksOnly) {
    TVO_dBaseFld& t =
        Open(0x03, {{"NAME", 'C', 5}, {"QTY", 'N', 6, 2}, {"BORN", 'D', 8}, {"\xC9T\xC9", 'L', 1}});
    // A match ignores letter case and trailing blanks only: a leading blank, a tab, a prefix, a
    // longer name, an empty name or an all-blank name gives 0.
    const struct {
        const char* Name;
        int32_t No;
    } cases[] = {
        {"NAME", 1}, {"name", 1},  {"Qty   ", 2}, {"bOrN", 3}, {"\xE9t\xE9", 4}, {" NAME", 0},
        {"NAM", 0},  {"NAMES", 0}, {"NAME\t", 0}, {"", 0},     {"   ", 0},       {"NOPE ", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Reports.clear();
        // FieldNumber answers 0 and stays silent; FindField then reports the same miss.
        EXPECT_EQ(t.FieldNumber(c.Name), c.No);
        EXPECT_TRUE(Reports.empty()) << "FieldNumber never reports";

        // FindField returns the field's 32-byte descriptor and sets CurrentField to it; a miss
        // reports 1003/1298 with "file->name", the name spelled as the caller gave it.
        const uint8_t* found = t.FindField(c.Name);
        if (c.No == 0) {
            EXPECT_EQ(found, nullptr);
            EXPECT_EQ(Reports, (std::vector<TReport>{{1003, 1298, t.FileName + "->" + c.Name}}));
        } else {
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(t.CurrentField, found);
            // Bytes 26 and 27 of the in-memory descriptor hold the field number, little-endian,
            // e.g. 2 for QTY.
            EXPECT_EQ(found[26] | (found[27] << 8), c.No);
            EXPECT_TRUE(Reports.empty());
        }
    }
    ASSERT_FALSE(t.FileName.empty());
    EXPECT_EQ(t.FileName.front(), '/') << "the report names the full file name";
    // The default handler puts the message text before the same info, keeping the trailing blank
    // of the name that was asked for.
    EXPECT_EQ(Message([&] { t.FindField("nope "); }),
              "dBase field name is invalid - " + t.FileName + "->nope ");
}

TEST_F(FieldTest, TypedLookupAcceptsTheRelatedTypes) {
    TVO_dBaseFld& t = Open(0xF5, {{"FC", 'C', 5},
                                  {"FN", 'N', 5},
                                  {"FF", 'F', 8, 2},
                                  {"FD", 'D', 8},
                                  {"FL", 'L', 1},
                                  {"FM", 'M', 10},
                                  {"FG", 'G', 10},
                                  {"FB", 'B', 10},
                                  {"FI", 'I', 4}});
    const struct {
        char Asked;
        const char* Accepted; // field types taken for that request
    } rules[] = {{'D', "D"}, {'L', "L"}, {'N', "NBFGIM"}, {'G', "GBM"}, {'C', "C"}};
    for (const auto& rule : rules) {
        for (int32_t no = 1; no <= t.FieldCount; ++no) {
            const char type = t.FieldType(no);
            // Setting bit 0x20 turns the upper-case type letter into lower case, e.g. 'C' into
            // 'c', so the lookups ask for "fc", "fn" and so on and rely on matching that ignores
            // case.
            const std::string asGiven = "f" + std::string(1, static_cast<char>(type | 0x20));
            SCOPED_TRACE(std::string(1, rule.Asked) + " asked of " + asGiven);
            Reports.clear();
            const uint8_t* found = t.TypedField(asGiven, rule.Asked);
            if (std::string_view(rule.Accepted).find(type) != std::string_view::npos) {
                // Descriptors are 32 bytes each, in field order, so field no starts at (no - 1) *
                // 32.
                EXPECT_EQ(found, t.Descriptors.get() + (no - 1) * 32);
                EXPECT_TRUE(Reports.empty());
            } else {
                EXPECT_EQ(found, nullptr);
                // A type mismatch reports 1004/1299 with the bare name as given, while an unknown
                // name also carries the file name.
                EXPECT_EQ(Reports, (std::vector<TReport>{{1004, 1299, asGiven}}));
            }
        }
    }
    // For a type mismatch the thrown message is the type-error text followed by the name, trailing
    // blank included.
    EXPECT_EQ(Message([&] { t.GetDate("fc "); }), "dBase field is of incorrect type - fc ");
}

TEST_F(FieldTest, ByNameOperationsGiveNeutralResultsWhenTheLookupFails) {
    TVO_dBaseFld& t =
        Open(0x03, {{"NAME", 'C', 5}, {"QTY", 'N', 5}, {"BORN", 'D', 8}, {"OK", 'L', 1}});
    // A blank record gives a known image that each failing call must leave untouched.
    t.BlankRecord();
    const std::string before = Image();
    const std::string unknown = t.FileName + "->NOPE";
    // Each failure gives its neutral value: -1 from GetDate, false from the Put methods, 0.0 from
    // GetNumber and empty text from GetRaw and GetText, always with exactly one report.
    const struct {
        const char* What;
        std::function<bool()> Neutral;
        TReport Expected;
    } cases[] = {
        {"GetDate unknown", [&] { return t.GetDate("NOPE") == -1; }, {1003, 1298, unknown}},
        {"GetDate of C", [&] { return t.GetDate("NAME") == -1; }, {1004, 1299, "NAME"}},
        {"PutDate of N", [&] { return !t.PutDate("QTY", 2451545); }, {1004, 1299, "QTY"}},
        {"GetLogical of D", [&] { return !t.GetLogical("BORN"); }, {1004, 1299, "BORN"}},
        {"PutLogical of C", [&] { return !t.PutLogical("name", true); }, {1004, 1299, "name"}},
        {"GetNumber of D", [&] { return t.GetNumber("BORN") == 0.0; }, {1004, 1299, "BORN"}},
        {"PutNumber of L", [&] { return !t.PutNumber("OK", 1); }, {1004, 1299, "OK"}},
        {"PutNumber unknown", [&] { return !t.PutNumber("NOPE", 1); }, {1003, 1298, unknown}},
        {"GetRaw unknown", [&] { return t.GetRaw("NOPE").empty(); }, {1003, 1298, unknown}},
        {"PutRaw unknown", [&] { return !t.PutRaw("NOPE", "x"); }, {1003, 1298, unknown}},
        {"GetText unknown", [&] { return t.GetText("NOPE").empty(); }, {1003, 1298, unknown}},
        {"PutText unknown", [&] { return !t.PutText("NOPE", "x"); }, {1003, 1298, unknown}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        Reports.clear();
        EXPECT_TRUE(c.Neutral());
        EXPECT_EQ(Reports, std::vector<TReport>{c.Expected});
        EXPECT_EQ(Image(), before);
    }
    // The untyped ones take any field.
    EXPECT_TRUE(t.PutRaw("born", "20000101"));
    // A blank numeric field shows as "0", not as blanks.
    EXPECT_EQ(t.GetText("qty"), "0");
    // "ok " finds OK because trailing blanks are ignored, and "y" is stored as T.
    EXPECT_TRUE(t.PutText("ok ", "y"));
    EXPECT_EQ(t.GetRaw("OK"), "T");
}

TEST_F(FieldTest, NumbersOutsideTheFieldsGiveNeutralResultsWithoutReport) {
    TVO_dBaseFld& t = Open(0x83, {{"NAME", 'C', 5}, {"NOTES", 'M', 10}});
    Fill('#');
    const std::string before = Image();
    // 0, negative numbers and numbers past FieldCount, here 2, are all outside. Every accessor
    // answers empty, zero, false or nullptr and stays silent, unlike a failed name lookup.
    for (const int32_t no : {0, -1, 3, 1000}) {
        SCOPED_TRACE(no);
        int32_t length = 4;
        uint8_t buffer[4] = {};
        EXPECT_EQ(t.FieldName(no), "");
        EXPECT_EQ(t.FieldType(no), 0);
        EXPECT_EQ(t.FieldLength(no), 0);
        EXPECT_EQ(t.FieldDecimals(no), 0);
        EXPECT_EQ(t.FieldOffset(no), 0);
        EXPECT_EQ(t.GetRawN(no), "");
        EXPECT_FALSE(t.PutRawN(no, "x"));
        EXPECT_EQ(t.GetNumberN(no), 0.0);
        EXPECT_FALSE(t.PutNumberN(no, 1));
        EXPECT_EQ(t.GetDateN(no), 0);
        EXPECT_FALSE(t.PutDateN(no, 2451545));
        EXPECT_FALSE(t.GetLogicalN(no));
        EXPECT_FALSE(t.PutLogicalN(no, true));
        EXPECT_EQ(t.GetTextN(no), "");
        EXPECT_FALSE(t.PutTextN(no, "x"));
        EXPECT_EQ(t.MemoOf(no), nullptr);
        EXPECT_EQ(t.MemoLengthN(no), 0);
        EXPECT_FALSE(t.ReadMemoN(no, buffer, length));
        EXPECT_EQ(t.WriteMemoN(no, buffer, length), 0);
    }
    EXPECT_TRUE(Reports.empty());
    // The '#' fill shows that no byte of the image was written.
    EXPECT_EQ(Image(), before);
}

TEST_F(FieldTest, LongCharacterFieldTakesItsHighLengthByte) {
    TVO_dBaseFld& t = Open(0x03, {{"A", 'C', 2}, {"LONG", 'C', 300}, {"B", 'N', 4, 1}});
    const std::string file = FileBytes();
    // The 300-wide field splits its length over two descriptor bytes, 300 = 44 + 1 * 256, low byte
    // 16 and high byte 17; the file's descriptors start at byte 32, so field 2 begins at 64.
    EXPECT_EQ(static_cast<uint8_t>(file[64 + 16]), 44);
    EXPECT_EQ(static_cast<uint8_t>(file[64 + 17]), 1);
    // Field B's descriptor begins at 96; since B is numeric, its byte 17 of 1 counts as decimals.
    EXPECT_EQ(static_cast<uint8_t>(file[96 + 17]), 1); // B's decimal count, not a length

    // Offsets count from the deletion flag: A at 1, LONG at 1 + 2 = 3, B at 3 + 300 = 303, and the
    // record is 303 + 4 = 307 bytes long.
    const struct {
        int32_t Length, Offset, Decimals;
    } layout[] = {{2, 1, 0}, {300, 3, 0}, {4, 303, 1}};
    ASSERT_EQ(t.FieldCount, 3);
    EXPECT_EQ(t.RecordLength, 307);
    for (int32_t no = 1; no <= 3; ++no) {
        SCOPED_TRACE(no);
        const auto& l = layout[no - 1];
        EXPECT_EQ(t.FieldLength(no), l.Length);
        EXPECT_EQ(t.FieldOffset(no), l.Offset);
        EXPECT_EQ(t.FieldDecimals(no), l.Decimals);
        // The layout in the in-memory descriptors.
        const uint8_t* d = t.Descriptors.get() + (no - 1) * 32;
        // Bytes 12 to 15 of the in-memory descriptor hold the field offset, little-endian.
        EXPECT_EQ(d[12] | (d[13] << 8) | (d[14] << 16) | (d[15] << 24), l.Offset);
        EXPECT_EQ(d[26] | (d[27] << 8), no);
    }

    const std::string text = std::string(299, 'x') + "yz";
    EXPECT_TRUE(t.PutRawN(1, "ab"));
    // 301 characters into a 300-wide field: the final z is dropped.
    EXPECT_TRUE(t.PutRawN(2, text));
    // 7.25 rounds half away from zero to 7.3, right-aligned in four characters as " 7.3".
    EXPECT_TRUE(t.PutNumberN(3, 7.25));
    EXPECT_EQ(Image(), " ab" + text.substr(0, 300) + " 7.3");
    EXPECT_EQ(t.GetRawN(2), text.substr(0, 300));
    EXPECT_DOUBLE_EQ(t.GetNumberN(3), 7.3);
    t.AppendRecord();
    // The appended record in the file is the 307-byte image followed by a 0x1A byte.
    EXPECT_EQ(FileBytes().substr(static_cast<size_t>(t.HeaderLength), 308),
              " ab" + text.substr(0, 300) + " 7.3\x1A");
}

TEST_F(FieldTest, DescriptorAccessorsReadNameTypeAndDecimals) {
    // Widths 12, 600 and 3 give offsets 1, 13 and 613.
    TVO_dBaseFld& t = Open(0x03, {{"ABCDEFGHIJ", 'N', 12, 4}, {"C", 'C', 600}, {"X", 'X', 3}});
    EXPECT_EQ(t.FieldName(1), "ABCDEFGHIJ");
    EXPECT_EQ(t.FieldName(2), "C");
    EXPECT_EQ(t.FieldType(3), 'X');
    EXPECT_EQ(t.FieldDecimals(1), 4);
    EXPECT_EQ(t.FieldDecimals(2), 0); // byte 17 is 2 here, the high length byte
    // 600 = 88 + 2 * 256, the high byte being the 2 in byte 17.
    EXPECT_EQ(t.FieldLength(2), 600);
    EXPECT_EQ(t.FieldOffset(3), 613);
    EXPECT_EQ(t.FieldNumber("abcdefghij"), 1);
}

// ---------------------------------------------------------------------------
// raw characters
// ---------------------------------------------------------------------------

TEST_F(FieldTest, PutRawAlignsByTypeAndKeepsTheFirstCharacters) {
    TVO_dBaseFld& t = Open(0x83, {{"C", 'C', 5},
                                  {"N", 'N', 5},
                                  {"D", 'D', 8},
                                  {"L", 'L', 1},
                                  {"F", 'F', 6, 2},
                                  {"M", 'M', 10},
                                  {"X", 'X', 5}});
    // C and D fields are left-aligned, while N, F, M and X are right-aligned and padded with
    // blanks. Longer text keeps its first characters, e.g. "1234567" becomes "12345", and L keeps
    // only the T of "TF". Blanks inside the given text are kept, so " a " is aligned as a whole.
    const struct {
        int32_t No;
        const char* Text;
        const char* Stored;
    } cases[] = {
        {1, "abc", "abc  "},     {2, "abc", "  abc"},     {1, "abcdefg", "abcde"},
        {2, "1234567", "12345"}, {3, "1999", "1999    "}, {4, "TF", "T"},
        {5, "1.5", "   1.5"},    {6, "12", "        12"}, {7, "ab", "   ab"},
        {1, "", "     "},        {2, "", "     "},        {1, " a ", " a   "},
        {2, " a ", "   a "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.No) + " <- \"" + c.Text + "\"");
        Fill('#');
        std::string expected = Image();
        // Only the field's bytes may change; the rest of the image keeps its '#' fill.
        expected.replace(static_cast<size_t>(t.FieldOffset(c.No)), std::strlen(c.Stored), c.Stored);
        EXPECT_TRUE(t.PutRawN(c.No, c.Text));
        EXPECT_EQ(Image(), expected);
    }
    EXPECT_TRUE(Reports.empty());
}

TEST_F(FieldTest, RawTextEndsAtTheFirstZeroByte) {
    TVO_dBaseFld& t = Open(0x03, {{"NAME", 'C', 5}, {"QTY", 'N', 6}, {"OK", 'L', 1}});
    // GetRawN stops at the first zero byte, so "\0bcde" reads as empty text and the bytes after
    // the zero are never seen.
    const struct {
        int32_t No;
        std::string Stored;
        const char* Raw;
    } cases[] = {
        {1, "ab\0de"s, "ab"},
        {1, "\0bcde"s, ""},
        {2, "  12\0x"s, "  12"},
        {3, "\0"s, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Raw);
        Store(c.No, c.Stored);
        EXPECT_EQ(t.GetRawN(c.No), c.Raw);
    }
    // The parse sees only "  12", so the x after the zero byte cannot make the number invalid.
    EXPECT_DOUBLE_EQ(t.GetNumberN(2), 12.0);
    // A zero byte reads as an empty logical, which is false and shows as "F".
    EXPECT_FALSE(t.GetLogicalN(3));
    EXPECT_EQ(t.GetTextN(3), "F");
    EXPECT_TRUE(Reports.empty());
}

TEST_F(FieldTest, ChangesAreAnnouncedFieldByField) {
    auto& t = Open<TNotifyLog>(0x03, {{"NAME", 'C', 5}, {"QTY", 'N', 3}, {"OK", 'L', 1}});
    // Drops any events from opening, so only the calls below are logged.
    t.Events.clear();
    t.PutRawN(1, "x");
    t.PutNumberN(2, 5);
    t.PutTextN(3, "y");
    t.PutNumberN(2, 1000); // too large: nothing changes
    t.BlankRecord();       // zero into QTY, then event 0
    // Each field change gives event 1 with the field number. The second {1, 2} comes from
    // BlankRecord writing zero into QTY, not from the refused 1000, and {0, 0} follows it.
    const std::vector<std::pair<int32_t, int32_t>> expected = {
        {1, 1}, {1, 2}, {1, 3}, {1, 2}, {0, 0}};
    EXPECT_EQ(t.Events, expected);
}

// ---------------------------------------------------------------------------
// numbers
// ---------------------------------------------------------------------------

TEST_F(FieldTest, PutNumberFormatsRoundsHalfAwayFromZeroAndRightAligns) {
    // 0.125 and -0.125 become 0.13 and -0.13, half away from zero; -0.004 rounds to zero and loses
    // its sign; 999.994 still fits six characters as "999.99".
    const struct {
        char Type;
        int32_t Width, Decimals;
        double Value;
        const char* Stored;
    } cases[] = {
        {'N', 6, 2, 3.14159, "  3.14"},
        {'N', 6, 2, 0.125, "  0.13"},
        {'N', 6, 2, -0.125, " -0.13"},
        {'N', 6, 2, 999.994, "999.99"},
        {'N', 3, 0, 2.5, "  3"},
        {'N', 3, 0, -2.5, " -3"},
        {'N', 3, 0, 0.4, "  0"},
        {'N', 3, 0, -0.4, "  0"},
        {'N', 4, 2, -0.004, "0.00"},
        {'N', 5, 0, 12345, "12345"},
        {'N', 5, 0, -1234, "-1234"},
        {'N', 10, 3, 1e-4, "     0.000"},
        {'N', 16, 0, 1e15, "1000000000000000"},
        {'N', 20, 2, -123456789.125, "       -123456789.13"},
        {'F', 8, 3, 1.5, "   1.500"},
        {'M', 10, 0, 12, "        12"},
        {'G', 10, 0, 7.9, "         8"},
        {'B', 10, 0, 3, "         3"},
    };
    std::vector<TFieldDescriptor> fields;
    for (const auto& c : cases)
        fields.push_back({"F" + std::to_string(fields.size() + 1), c.Type, c.Width, c.Decimals});
    // In this 0xF5 table M, G and B are ten characters wide and take the number as right-aligned
    // text; G with no decimals rounds 7.9 to 8.
    TVO_dBaseFld& t = Open(0xF5, fields);
    for (int32_t no = 1; no <= t.FieldCount; ++no) {
        const auto& c = cases[no - 1];
        SCOPED_TRACE(c.Stored);
        EXPECT_TRUE(t.PutNumberN(no, c.Value));
        EXPECT_EQ(Stored(no), c.Stored);
    }
    EXPECT_TRUE(Reports.empty());
    // Decimals come from the field, so 2 is stored as "  2.00".
    EXPECT_TRUE(t.PutNumber("f1", 2));
    EXPECT_EQ(Stored(1), "  2.00");
}

TEST_F(FieldTest, NumberTooLargeIsReportedAndLeavesTheFieldAlone) {
    // 999.996 first rounds to 1000.00, seven characters for a six-wide field, so the rounded text
    // is what is too long; 99999.5 likewise becomes 100000.
    const struct {
        int32_t Width, Decimals;
        double Value;
        const char* Formatted; // nullptr: any text
    } cases[] = {
        {6, 2, 123456.0, "123456.00"}, {6, 2, 999.996, "1000.00"}, {5, 0, 123456, "123456"},
        {5, 0, -12345, "-12345"},      {5, 0, 99999.5, "100000"},  {5, 0, 1e20, nullptr},
        {6, 2, Nan, nullptr},          {6, 2, Inf, nullptr},       {6, 2, -Inf, nullptr},
    };
    std::vector<TFieldDescriptor> fields;
    for (const auto& c : cases)
        fields.push_back({"Q" + std::to_string(fields.size() + 1), 'N', c.Width, c.Decimals});
    TVO_dBaseFld& t = Open(0x03, fields);
    for (int32_t no = 1; no <= t.FieldCount; ++no) {
        const auto& c = cases[no - 1];
        SCOPED_TRACE(no);
        // A known value first, which the refused call must leave unchanged.
        ASSERT_TRUE(t.PutNumberN(no, 7));
        const std::string before = Image();
        Reports.clear();
        EXPECT_FALSE(t.PutNumberN(no, c.Value));
        EXPECT_EQ(Image(), before);
        // One report, 1011/1261, with "name - formatted text"; for 1e20, NaN and the infinities
        // only the "name - " prefix is checked.
        ASSERT_EQ(Reports.size(), 1u);
        EXPECT_EQ(Reports[0].Code, 1011);
        EXPECT_EQ(Reports[0].SubCode, 1261);
        const std::string name = "Q" + std::to_string(no);
        if (c.Formatted)
            EXPECT_EQ(Reports[0].Info, name + " - " + c.Formatted);
        else
            EXPECT_EQ(Reports[0].Info.substr(0, name.size() + 3), name + " - ");
    }

    // The second Open replaces the first table, so the message is about QTY of Q.DBF.
    TVO_dBaseFld& q = Open(0x03, {{"QTY", 'N', 6, 2}}, "Q.DBF");
    EXPECT_EQ(Message([&] { q.PutNumberN(1, 123456.0); }),
              "Number too large to fit in field - QTY - 123456.00");
}

TEST_F(FieldTest, PutNumberRefusesTypesWithoutNumbers) {
    // I, T and Y hold numbers only in Visual FoxPro tables.
    TVO_dBaseFld& t = Open(0xF5, {{"C", 'C', 5},
                                  {"D", 'D', 8},
                                  {"L", 'L', 1},
                                  {"I", 'I', 4},
                                  {"T", 'T', 8},
                                  {"Y", 'Y', 8},
                                  {"X", 'X', 4}});
    Fill('#');
    const std::string before = Image();
    for (int32_t no = 1; no <= t.FieldCount; ++no) {
        SCOPED_TRACE(no);
        Reports.clear();
        EXPECT_FALSE(t.PutNumberN(no, 1));
        // By number the mismatch reports 1004/1299 with empty info, where a by-name call gives the
        // name.
        EXPECT_EQ(Reports, (std::vector<TReport>{{1004, 1299, ""}}));
    }
    EXPECT_EQ(Image(), before);
}

TEST_F(FieldTest, GetNumberParsesTheStoredText) {
    // The report calls the file "Stock", without its extension.
    TVO_dBaseFld& t = Open(0x03, {{"QTY", 'N', 10}, {"TEXT", 'C', 40}}, "Stock.dbf");
    const std::string digits31 = "1234567890123456789012345678901";
    // Blanks read as 0 silently. A sign, an exponent, leading blanks and a zero byte are accepted.
    // Inner blanks, a comma, a trailing letter or a lone sign make the text invalid, give 0 and
    // report 1004/-7. The report keeps leading blanks and drops trailing ones, e.g. "    12 3  "
    // is reported as "    12 3".
    const struct {
        int32_t No;
        std::string Stored;
        double Value;
        std::string Invalid; // text in the report; empty when none
    } cases[] = {
        {1, "          ", 0, ""},
        {1, "        12", 12, ""},
        {1, "      -3.5", -3.5, ""},
        {1, "        +7", 7, ""},
        {1, "       1e3", 1000, ""},
        {1, "    12\0abc"s, 12, ""},
        {1, "       12a", 0, "       12a"},
        {1, "    12 3  ", 0, "    12 3"},
        {1, "      1,5 ", 0, "      1,5"},
        {1, "         -", 0, "         -"},
        {2, "1.5" + std::string(37, ' '), 1.5, ""},
        // At most 31 characters are read, in the value and in the report.
        {2, digits31 + "abc      ", 1234567890123456789012345678901.0, ""},
        {2, "x" + digits31.substr(0, 30) + "123456789", 0, "x" + digits31.substr(0, 30)},
        {2, "19991225" + std::string(32, ' '), 19991225, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Stored);
        Store(c.No, c.Stored);
        Reports.clear();
        // EXPECT_DOUBLE_EQ allows a few ulps, which the 31-digit value needs.
        EXPECT_DOUBLE_EQ(t.GetNumberN(c.No), c.Value);
        if (!c.Invalid.empty()) {
            const std::string field = c.No == 1 ? "QTY" : "TEXT";
            EXPECT_EQ(Reports, (std::vector<TReport>{{1004, -7,
                                                      "Invalid number in field Stock->" + field +
                                                          " (" + c.Invalid + ")"}}));
        } else {
            EXPECT_TRUE(Reports.empty());
        }
    }
    Store(1, "       12a");
    // For this report the thrown message is the type-error text followed by the whole info.
    EXPECT_EQ(Message([&] { t.GetNumber("QTY"); }),
              "dBase field is of incorrect type - Invalid number in field Stock->QTY (       12a)");
}

// ---------------------------------------------------------------------------
// dates
// ---------------------------------------------------------------------------

TEST_F(FieldTest, GetDateConvertsStoredTextWithoutTypeCheck) {
    FormatSettingsGuard guard;
    // Default settings give one known pattern for "1/2/2000" and "2000-1-1".
    FormatSettings = TFormatSettings{};
    TVO_dBaseFld& t = Open(0x03, {{"BORN", 'D', 8}, {"NAME", 'C', 8}}, "Dates.dbf");
    // 2451545 is 1 January 2000, so "1/2/2000", read as 2451576, is 31 days later: 1 February, the
    // day before the month. Blanks and "00000000" read as 0, and "20001301" reads as 2415019
    // without any report.
    const struct {
        int32_t No;
        const char* Stored;
        int32_t Jdn;
        bool Invalid;
    } cases[] = {
        {1, "19991225", 2451538, false}, {1, "        ", 0, false},       {1, "00000000", 0, false},
        {1, "20001301", 2415019, false}, {1, "1/2/2000", 2451576, false}, {1, "xx      ", 0, true},
        {1, "2000-1-1", 0, true},        {2, "20000101", 2451545, false}, {2, "hello   ", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Stored);
        Store(c.No, c.Stored);
        Reports.clear();
        // GetDateN checks no type, so digits in the C field NAME convert too.
        EXPECT_EQ(t.GetDateN(c.No), c.Jdn);
        if (c.Invalid) {
            // The raw text, trailing blanks and all.
            const std::string field = c.No == 1 ? "BORN" : "NAME";
            EXPECT_EQ(Reports, (std::vector<TReport>{{1004, -7,
                                                      "Invalid date in field Dates->" + field +
                                                          " (" + c.Stored + ")"}}));
        } else {
            EXPECT_TRUE(Reports.empty());
        }
    }
    Store(1, "19800101");
    EXPECT_EQ(t.GetDate("born"), 2444240);
}

TEST_F(FieldTest, PutDateStoresEightDigitsInDateFieldsOnly) {
    TVO_dBaseFld& t = Open(0x03, {{"BORN", 'D', 8}, {"NAME", 'C', 8}});
    // Day 0 and negative days other than -1 blank the field, while -1 is refused with an
    // empty-info report. Days 1721426 to 5373484 are stored as eight digits, and beyond them the
    // report names file, field and day. The C field refuses silently unless the day is -1.
    const struct {
        int32_t No;
        int32_t Jdn;
        bool Result;
        const char* Stored; // nullptr: unchanged
        std::vector<TReport> Expected;
    } cases[] = {
        {1, 2451545, true, "20000101", {}},
        {1, 2444240, true, "19800101", {}},
        {1, 0, true, "        ", {}},
        {1, -5, true, "        ", {}},
        {1, -1, false, nullptr, {{1004, 1251, ""}}},
        // The calendar's first and last days, and day numbers beyond them.
        {1, 1721426, true, "00010101", {}},
        {1, 5373484, true, "99991231", {}},
        {1,
         1721425,
         false,
         nullptr,
         {{1004, 1251, "Invalid day number for field T->BORN (1721425)"}}},
        {1,
         5373485,
         false,
         nullptr,
         {{1004, 1251, "Invalid day number for field T->BORN (5373485)"}}},
        {2, 2451545, false, nullptr, {}},
        {2, -1, false, nullptr, {{1004, 1251, ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.No) + " <- " + std::to_string(c.Jdn));
        Fill('#');
        Reports.clear();
        EXPECT_EQ(t.PutDateN(c.No, c.Jdn), c.Result);
        // The '#' fill shows that a refused call wrote nothing.
        EXPECT_EQ(Stored(c.No), c.Stored ? c.Stored : "########");
        EXPECT_EQ(Reports, c.Expected);
    }
    EXPECT_TRUE(t.PutDate("BORN", 2451538));
    // 2451538 is seven days before 2451545, so 25 December 1999.
    EXPECT_EQ(t.GetRawN(1), "19991225");
}

TEST_F(FieldTest, DateTextFollowsTheLocale) {
    FormatSettingsGuard guard;
    TVO_dBaseFld& t = Open(0x03, {{"BORN", 'D', 8}});
    const struct {
        const char* Pattern;
        char Separator;
        const char* Stored;
        const char* Text;
    } cases[] = {
        {"dd/MM/yyyy", '/', "19991225", "25/12/1999"}, {"dd/MM/yy", '/', "19991225", "25/12/1999"},
        {"MM-dd-yyyy", '-', "19991225", "12-25-1999"}, {"d.M.yyyy", '.', "20000105", "5.1.2000"},
        {"dd/MM/yyyy", '/', "        ", ""},           {"dd/MM/yyyy", '/', "00000000", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Pattern) + " " + c.Stored);
        FormatSettings.ShortDateFormat = c.Pattern;
        FormatSettings.DateSeparator = c.Separator;
        Store(1, c.Stored);
        EXPECT_EQ(t.GetTextN(1), c.Text);
        if (*c.Text) {
            // Entry reads the same form back.
            Store(1, "########");
            // Entry parses the shown text under the same pattern and separator, so each round trip
            // gives back the stored digits.
            EXPECT_TRUE(t.PutTextN(1, c.Text));
            EXPECT_EQ(Stored(1), c.Stored);
        }
    }
    EXPECT_TRUE(Reports.empty());
}

// Reading a stored date takes eight digits that form no date as 30 December 1899;
// entering them must not store that day in their place.
TEST_F(FieldTest, DateEntryRefusesDigitsThatFormNoDate) {
    TVO_dBaseFld& t = Open(0x03, {{"BORN", 'D', 8}});
    // Month 13, day 45, 29 February of a non-leap year, year 0 and day 32 are all refused; the
    // trailing blank of the last one is not in the report.
    for (const char* text : {"20001301", "20231345", "20230229", "00000101", "19991232 "}) {
        SCOPED_TRACE(text);
        Store(1, "########");
        Reports.clear();
        EXPECT_FALSE(t.PutTextN(1, text));
        EXPECT_EQ(Stored(1), "########");
        const std::string digits = std::string(text).substr(0, 8);
        EXPECT_EQ(Reports, (std::vector<TReport>{
                               {1004, 1251, "Invalid date for field T->BORN (" + digits + ")"}}));
    }
    EXPECT_EQ(Message([&] { t.PutText("BORN", "20231345"); }),
              "dBase field is of incorrect type - Invalid date for field T->BORN (20231345)");
    // 29 February 2024 exists, "00000000" blanks the field, and "18991230", the day that digits
    // forming no date read as, is stored when entered itself.
    for (const char* text : {"20240229", "00000000", "18991230"}) {
        SCOPED_TRACE(text);
        Store(1, "########");
        EXPECT_TRUE(t.PutTextN(1, text));
        EXPECT_EQ(Stored(1), std::string(text) == "00000000" ? "        " : text);
    }
}

TEST_F(FieldTest, DateEntryPassesConversionErrorsOn) {
    FormatSettingsGuard guard;
    FormatSettings = TFormatSettings{};
    TVO_dBaseFld& t = Open(0x03, {{"BORN", 'D', 8}});
    // Under the defaults "25/12/1999" and bare digits both enter, and empty or all-blank text
    // blanks the field. Other text throws EConvertError, including 31 February and "25-12-1999"
    // with its other separator.
    const struct {
        const char* Text;
        const char* Stored; // nullptr: conversion error, field unchanged
    } cases[] = {
        {"25/12/1999", "19991225"}, {"19991225", "19991225"}, {"", "        "},
        {"   ", "        "},        {"garbage", nullptr},     {"31/02/2000", nullptr},
        {"25-12-1999", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        Store(1, "########");
        if (c.Stored) {
            EXPECT_TRUE(t.PutTextN(1, c.Text));
            EXPECT_EQ(Stored(1), c.Stored);
        } else {
            // The exception leaves PutTextN before the field is written and without a report.
            EXPECT_THROW(t.PutTextN(1, c.Text), EConvertError);
            EXPECT_EQ(Stored(1), "########");
        }
    }
    Store(1, "xx      ");
    // GetTextN throws too when the stored text forms no date.
    EXPECT_THROW(t.GetTextN(1), EConvertError);
    EXPECT_TRUE(Reports.empty()) << "only GetDateN turns the error into a report";
}

// ---------------------------------------------------------------------------
// logicals
// ---------------------------------------------------------------------------

TEST_F(FieldTest, LogicalReadsTrueLettersOnly) {
    TVO_dBaseFld& t = Open(0x03, {{"OK", 'L', 1}, {"NAME", 'C', 2}});
    // T, Y and J in either case read true; everything else, digits and the zero byte included,
    // reads false, and the text is always "T" or "F".
    const struct {
        char Stored;
        bool Value;
    } cases[] = {
        {'T', true},  {'t', true},  {'Y', true},  {'y', true},   {'J', true},
        {'j', true},  {'F', false}, {'f', false}, {'N', false},  {'n', false},
        {' ', false}, {'?', false}, {'1', false}, {'\0', false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(1, c.Stored));
        Store(1, std::string(1, c.Stored));
        EXPECT_EQ(t.GetLogicalN(1), c.Value);
        EXPECT_EQ(t.GetTextN(1), c.Value ? "T" : "F");
    }
    // No type check: a wider field is true when its text occurs among the letters.
    Store(2, "Yy");
    EXPECT_TRUE(t.GetLogicalN(2));
    Store(2, "TY");
    EXPECT_FALSE(t.GetLogicalN(2));
    Store(1, "j");
    EXPECT_TRUE(t.GetLogical("ok"));
    EXPECT_TRUE(Reports.empty());
}

TEST_F(FieldTest, LogicalEntryTakesLettersAndDigits) {
    TVO_dBaseFld& t = Open(0x03, {{"ACTIVE", 'L', 1}, {"NAME", 'C', 5}});
    // Y, J, T, "Yes" and the digits 1 and 9 give T; 0, n, "false" and empty text give F. Any other
    // text, a leading blank or a minus sign included, is refused with 1004/1262 and the field's
    // name.
    const struct {
        const char* Text;
        const char* Stored; // nullptr: refused, field unchanged
    } cases[] = {
        {"y", "T"},     {"Yes", "T"},   {"j", "T"},      {"T", "T"},      {"1", "T"},
        {"9", "T"},     {"0", "F"},     {"n", "F"},      {"false", "F"},  {"", "F"},
        {"x", nullptr}, {"?", nullptr}, {"-1", nullptr}, {" T", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        Store(1, "#");
        Reports.clear();
        EXPECT_EQ(t.PutTextN(1, c.Text), c.Stored != nullptr);
        EXPECT_EQ(Stored(1), c.Stored ? c.Stored : "#");
        if (c.Stored)
            EXPECT_TRUE(Reports.empty());
        else
            EXPECT_EQ(Reports, (std::vector<TReport>{{1004, 1262, "ACTIVE"}}));
    }
    // Asked as "active", the report gives the field's stored name ACTIVE.
    EXPECT_EQ(Message([&] { t.PutText("active", "x"); }),
              "dBase field is of incorrect type - ACTIVE");

    Reports.clear();
    Store(2, "#####");
    // A logical into a C field reports 1004/1299 with empty info and writes nothing.
    EXPECT_FALSE(t.PutLogicalN(2, true));
    EXPECT_EQ(Stored(2), "#####");
    EXPECT_EQ(Reports, (std::vector<TReport>{{1004, 1299, ""}}));
    EXPECT_TRUE(t.PutLogical("ACTIVE", false));
    EXPECT_EQ(Stored(1), "F");
}

// ---------------------------------------------------------------------------
// display and entry text
// ---------------------------------------------------------------------------

TEST_F(FieldTest, TextShowsEachTypeItsWay) {
    TVO_dBaseFld& t = Open(0x83, {{"C", 'C', 5},
                                  {"N", 'N', 6, 2},
                                  {"N0", 'N', 3},
                                  {"F", 'F', 8, 3},
                                  {"M", 'M', 10},
                                  {"G", 'G', 10},
                                  {"B", 'B', 10},
                                  {"X", 'X', 4},
                                  {"I", 'I', 4}});
    // C text keeps leading blanks and drops trailing ones. N and F show their trimmed text, not
    // reformatted ("    -1" shows as "-1"), and blanks show a zero with the field's decimals.
    // Memo, general and binary fields show a ten-character tag, in upper case when they hold a
    // positive number and in lower case when blank, zero or negative.
    const struct {
        int32_t No;
        const char* Stored;
        const char* Text;
    } cases[] = {
        {1, "ab   ", "ab"},
        {1, "  ab ", "  ab"},
        {2, "      ", "0.00"},
        {2, "  1.50", "1.50"},
        {2, "    -1", "-1"},
        {3, "   ", "0"},
        {4, "        ", "0.000"},
        {4, "     2.5", "2.5"},
        {5, "          ", "---memo---"},
        {5, "         0", "---memo---"},
        {5, "        12", "---MEMO---"},
        {5, "         1", "---MEMO---"},
        {5, "        -5", "---memo---"},
        {5, "0000000001", "---MEMO---"},
        {6, "          ", "-general--"},
        {6, "         5", "-GENERAL--"},
        {7, "          ", "--binary--"},
        {7, "         7", "--BINARY--"},
        {8, "ab  ", "ab"},
        {9, "  12", "  12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.No) + " \"" + c.Stored + "\"");
        Store(c.No, c.Stored);
        EXPECT_EQ(t.GetTextN(c.No), c.Text);
    }
    EXPECT_EQ(t.GetText("n0"), "0");
    EXPECT_TRUE(Reports.empty());
}

TEST_F(FieldTest, TextEntryConvertsNumbersOnlyForNumericFields) {
    TVO_dBaseFld& t =
        Open(0x83, {{"C", 'C', 5}, {"QTY", 'N', 6, 2}, {"F", 'F', 8, 3}, {"M", 'M', 10}});
    // N fields round to their decimals like PutNumber, while F fields keep the given digits when
    // they fit (" 1.23456"). Empty text gives zero in N and blanks in F. Unparsable text reports
    // 1004/1261 with empty info, and a value too large reports 1011/1261. C refuses text longer
    // than the width unless the excess is blanks, and any zero byte, with 1263.
    const struct {
        int32_t No;
        std::string_view Text;
        const char* Stored; // nullptr: refused, field unchanged
        std::vector<TReport> Expected;
    } cases[] = {
        {2, "  3.14159 ", "  3.14", {}},
        {2, "", "  0.00", {}},
        {2, "   ", "  0.00", {}},
        {2, "1e2", "100.00", {}},
        {2, "-0.125", " -0.13", {}},
        {2, "abc", nullptr, {{1004, 1261, ""}}},
        // The point always, the French setting's comma too.
        {2, "1,5", "  1.50", {}},
        {2, "1.5,2", nullptr, {{1004, 1261, ""}}},
        {2, "123456", nullptr, {{1011, 1261, "QTY - 123456.00"}}},
        {3, "1.23456", " 1.23456", {}},
        {3, " 1,25 ", "    1.25", {}},
        {3, "", "        ", {}},
        {3, "abc", nullptr, {{1004, 1261, ""}}},
        {3, "123456789", nullptr, {{1011, 1261, "F - 123456789"}}},
        {1, "abc", "abc  ", {}},
        {1, "abcde   ", "abcde", {}},
        {1,
         "abcdef",
         nullptr,
         {{1004, 1263, "Text too long for field T->C (6 characters, width 5)"}}},
        {1,
         std::string_view("a\0b", 3),
         nullptr,
         {{1004, 1263, "Zero byte in text for field T->C (at character 2)"}}},
        {4, "12", "        12", {}},
    };
    // The defaults accept a comma as the decimal separator, as "1,5" entering as 1.50 shows.
    FormatSettingsGuard guard;
    FormatSettings = TFormatSettings{};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.No) + " <- \"" + std::string(c.Text) + "\"");
        Fill('#');
        Reports.clear();
        EXPECT_EQ(t.PutTextN(c.No, c.Text), c.Stored != nullptr);
        EXPECT_EQ(Stored(c.No),
                  c.Stored ? c.Stored : std::string(static_cast<size_t>(t.FieldLength(c.No)), '#'));
        EXPECT_EQ(Reports, c.Expected);
    }
    // Only the first 32 characters are read.
    EXPECT_TRUE(t.PutTextN(2, std::string(31, ' ') + "7" + "garbage"));
    EXPECT_EQ(Stored(2), "  7.00");
    // Under a point setting a comma is no decimal separator.
    FormatSettings.DecimalSeparator = '.';
    Reports.clear();
    EXPECT_TRUE(t.PutTextN(2, "2.5"));
    EXPECT_EQ(Stored(2), "  2.50");
    EXPECT_FALSE(t.PutTextN(2, "1,5"));
    EXPECT_FALSE(t.PutTextN(3, "1,5"));
    EXPECT_EQ(Stored(2), "  2.50");
    // One report per refused call, both with empty info, and the N field keeps its 2.50.
    EXPECT_EQ(Reports, (std::vector<TReport>{{1004, 1261, ""}, {1004, 1261, ""}}));
}

// ---------------------------------------------------------------------------
// blank records and deletion marks
// ---------------------------------------------------------------------------

TEST_F(FieldTest, BlankRecordShowsZeroInNumericFields) {
    TVO_dBaseFld& t = Open(0x83, {{"C", 'C', 5},
                                  {"N3", 'N', 3},
                                  {"N62", 'N', 6, 2},
                                  {"F", 'F', 5, 1},
                                  {"D", 'D', 8},
                                  {"L", 'L', 1},
                                  {"M", 'M', 10}});
    Fill('#');
    // Marks the record deleted, so the test shows that BlankRecord clears the flag.
    table->CurrentRecord[0] = '*';
    t.BlankRecord();
    // Numeric fields get a right-aligned zero with their decimals, "  0.00" for width 6 with two
    // decimals. D, L, C and the 10-wide memo field get blanks, and the flag byte becomes a blank.
    EXPECT_EQ(Image(), std::string(" ") + "     " + "  0" + "  0.00" + "  0.0" + "        " + " " +
                           "          ");
    // The buffer holds one byte past the RecordLength-byte image, and BlankRecord leaves 0x1A
    // there.
    EXPECT_EQ(table->CurrentRecord[table->RecordLength], 0x1A) << "the byte after the image";
    EXPECT_EQ(t.GetTextN(2), "0");
    EXPECT_EQ(t.GetTextN(7), "---memo---");
    EXPECT_TRUE(Reports.empty());
}

TEST_F(FieldTest, BlankRecordOfVisualFoxProTableZeroesBinaryFields) {
    TVO_dBaseFld& t = Open(0x30, {{"C", 'C', 3},
                                  {"N", 'N', 3},
                                  {"I", 'I', 4},
                                  {"Y", 'Y', 8},
                                  {"T", 'T', 8},
                                  {"B", 'B', 8},
                                  {"M", 'M', 4},
                                  {"G", 'G', 4},
                                  {"W", 'M', 10}});
    Fill('#');
    t.BlankRecord();
    // A date-time of 0 ms is day 1721425 and no milliseconds; a 10-wide memo field
    // keeps its block number as text, so it is blank.
    EXPECT_EQ(Image(), std::string(" ") + "   " + "  0" + Le32(0) + Le64(0) + Le32(1721425) +
                           Le32(0) + DoubleBytes(0.0) + Le32(0) + Le32(0) + std::string(10, ' '));
    // T reads 0 because day 1721425 with 0 ms is its zero.
    for (int32_t no = 2; no <= 8; ++no)
        EXPECT_EQ(t.GetNumberN(no), 0.0) << no;
    EXPECT_TRUE(Reports.empty());
}

TEST_F(FieldTest, DeleteAndRecallWriteTheRecordAtOnce) {
    TVO_dBaseFld& t = Open(0x03, {{"NAME", 'C', 5}});
    // The same image is blanked and reused for each of the three appended records.
    for (const char* name : {"AAAAA", "BBBBB", "CCCCC"}) {
        t.BlankRecord();
        t.PutRawN(1, name);
        t.AppendRecord();
    }
    // Byte 0 of each record in the file is its flag; records start at HeaderLength and follow
    // every RecordLength bytes.
    const auto flag = [&](int32_t recNo) {
        return FileBytes()[static_cast<size_t>(t.HeaderLength + (recNo - 1) * t.RecordLength)];
    };
    // Recalling a record that is already live changes nothing, and each step touches only its own
    // record's flag in the file.
    const struct {
        int32_t RecNo;
        bool Delete;
        const char* Flags; // records 1..3 in the file afterwards
    } steps[] = {
        {2, true, " * "}, {1, true, "** "}, {2, false, "*  "}, {2, false, "*  "}, {3, true, "* *"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(std::to_string(s.RecNo) + (s.Delete ? " delete" : " recall"));
        t.GoToRecord(s.RecNo);
        if (s.Delete)
            t.DeleteRecord();
        else
            t.RecallRecord();
        EXPECT_EQ(t.IsDeleted(), s.Delete);
        EXPECT_EQ(t.RecNo, s.RecNo);
        EXPECT_EQ(std::string() + flag(1) + flag(2) + flag(3), s.Flags);
    }
    // Deletion only marks a record; the count stays 3.
    EXPECT_EQ(t.RecordCount, 3);

    // The whole image goes out, changed fields included.
    t.GoToRecord(1);
    t.PutRawN(1, "ZZ");
    // The recall writes ZZ together with the flag, although no ReplaceRecord was called.
    t.RecallRecord();
    EXPECT_EQ(FileBytes().substr(static_cast<size_t>(t.HeaderLength), 6), " ZZ   ");
    // After reopening, record 3's mark and text come from the file alone.
    Reopen();
    table->GoToRecord(3);
    EXPECT_TRUE(table->IsDeleted());
    EXPECT_EQ(table->GetRawN(1), "CCCCC");
}

// ---------------------------------------------------------------------------
// Visual FoxPro binary fields
// ---------------------------------------------------------------------------

class FieldVfpTest : public FieldTest {
protected:
    // I, Y, T, B, M, G binary; W a memo field that keeps a decimal block number.
    TVO_dBaseFld& OpenVfp() {
        // I, M and G take four bytes; Y, T and B take eight, T as two four-byte halves.
        return Open(0x30, {{"I", 'I', 4},
                           {"Y", 'Y', 8},
                           {"T", 'T', 8},
                           {"B", 'B', 8},
                           {"M", 'M', 4},
                           {"G", 'G', 4},
                           {"W", 'M', 10},
                           {"N", 'N', 5}});
    }
};

TEST_F(FieldVfpTest, BinaryFieldsStoreLittleEndianValues) {
    TVO_dBaseFld& t = OpenVfp();
    // Day 2451545 is 730120 days after day 1721425, plus twelve hours (43200000 ms) and 500 ms.
    const double noonOf2000 = (2451545 - 1721425) * MsPerDay + 43200500;
    const struct {
        int32_t No;
        double Value;
        std::string Stored;
        double Read;
    } cases[] = {
        {1, -7.9, Le32(-7), -7},
        {1, 7.9, Le32(7), 7},
        {1, 123456789, Le32(123456789), 123456789},
        {1, 2147483647, Le32(2147483647), 2147483647},
        {1, -2147483648.0, Le32(std::numeric_limits<int32_t>::min()), -2147483648.0},
        {2, 1.5, Le64(15000), 1.5},
        {2, -2.25, Le64(-22500), -2.25},
        {2, 0.5, Le64(5000), 0.5},
        {2, 12.3456, Le64(123456), 12.3456},
        {2, -12.3456, Le64(-123456), -12.3456},
        {3, noonOf2000, Le32(2451545) + Le32(43200500), noonOf2000},
        {3, 0, Le32(1721425) + Le32(0), 0},
        {4, 3.25, DoubleBytes(3.25), 3.25},
        {4, -1e300, DoubleBytes(-1e300), -1e300},
        {5, 12, Le32(12), 12},
        {6, 5.5, Le32(5), 5},
        {7, 7, "         7", 7},
        {8, 42, "   42", 42},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.No) + " <- " + std::to_string(c.Value));
        EXPECT_TRUE(t.PutNumberN(c.No, c.Value));
        EXPECT_EQ(Stored(c.No), c.Stored);
        EXPECT_DOUBLE_EQ(t.GetNumberN(c.No), c.Read);
    }
    // A currency reads back exactly as the double of its four decimals.
    for (const double money : {12.3456, -0.0001, 99999.9999}) {
        EXPECT_TRUE(t.PutNumberN(2, money));
        // EXPECT_EQ rather than DOUBLE_EQ: the value must come back bit for bit.
        EXPECT_EQ(t.GetNumberN(2), money);
    }
    // A B field stores NaN like any double, with no range check.
    EXPECT_TRUE(t.PutNumberN(4, Nan)) << "a double field takes every value";
    EXPECT_TRUE(std::isnan(t.GetNumberN(4)));
    EXPECT_TRUE(Reports.empty());
}

TEST_F(FieldVfpTest, BlankDateTimeHalvesReadAsDayOneOfTheCalendarAndMidnight) {
    TVO_dBaseFld& t = OpenVfp();
    // A blank day half reads as 693594 days, which is day 2415019 since 1721425 + 693594 =
    // 2415019; a blank millisecond half reads as 0. Day 2451545 reads as 730120 days.
    const struct {
        std::string Stored;
        double Value;
    } cases[] = {
        {"        ", 693594 * MsPerDay},
        {"    " + Le32(1000), 693594 * MsPerDay + 1000},
        {Le32(2451545) + "    ", 730120 * MsPerDay},
        {Le32(2451545) + Le32(86399999), 730120 * MsPerDay + 86399999},
    };
    for (const auto& c : cases) {
        Store(3, c.Stored);
        EXPECT_DOUBLE_EQ(t.GetNumberN(3), c.Value);
    }
}

TEST_F(FieldVfpTest, ValuesBeyondTheBinaryRangeAreTooLarge) {
    TVO_dBaseFld& t = OpenVfp();
    // I, M and G must fit a signed 32-bit integer, so 3e9 and -2147483649, one below the minimum,
    // are refused. Y is refused at 1e16, since 1e16 times 10000 is 1e20, past the 64-bit range.
    const struct {
        int32_t No;
        double Value;
        const char* Info; // nullptr: any text after the field name
    } cases[] = {
        {1, 3e9, "I - 3000000000"},
        {1, -2147483649.0, "I - -2147483649"},
        {1, Nan, nullptr},
        {1, Inf, nullptr},
        {5, 1e10, "M - 10000000000"},
        {6, -Inf, nullptr},
        {2, 1e16, "Y - 10000000000000000"},
        {2, Nan, nullptr},
        {3, 1e30, nullptr},
        {3, -1e30, nullptr},
        {3, Nan, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.No) + " <- " + std::to_string(c.Value));
        Store(c.No, std::string(static_cast<size_t>(t.FieldLength(c.No)), '#'));
        Reports.clear();
        EXPECT_FALSE(t.PutNumberN(c.No, c.Value));
        EXPECT_EQ(Stored(c.No), std::string(static_cast<size_t>(t.FieldLength(c.No)), '#'));
        ASSERT_EQ(Reports.size(), 1u);
        EXPECT_EQ(Reports[0].Code, 1011);
        EXPECT_EQ(Reports[0].SubCode, 1261);
        if (c.Info)
            EXPECT_EQ(Reports[0].Info, c.Info);
        else
            EXPECT_EQ(Reports[0].Info.substr(0, 4), t.FieldName(c.No) + " - ");
    }
}

TEST_F(FieldVfpTest, TextOfBinaryFields) {
    TVO_dBaseFld& t = OpenVfp();
    // In this table the 4-byte M and G fields go by their binary block number: 12, 1 and 0x31 (49)
    // show upper case, 0 and -3 lower case. A nonzero double shows B in upper case, W reads its
    // number as text, and a blank N shows 0.
    const struct {
        int32_t No;
        std::string Stored;
        const char* Text;
    } cases[] = {
        {5, Le32(12), "---MEMO---"},
        {5, Le32(1), "---MEMO---"},
        {5, Le32(0), "---memo---"},
        {5, Le32(-3), "---memo---"},

        {6, Le32(5), "-GENERAL--"},
        {6, Le32(0x31), "-GENERAL--"},
        {6, Le32(0), "-general--"},
        {4, DoubleBytes(2.0), "--BINARY--"},
        {4, DoubleBytes(0.0), "--binary--"},
        {7, "        12", "---MEMO---"},
        {7, "          ", "---memo---"},
        {1, "AB  ", "AB"},
        {8, "     ", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.No));
        Store(c.No, c.Stored);
        EXPECT_EQ(t.GetTextN(c.No), c.Text);
    }
    EXPECT_TRUE(Reports.empty());
}

TEST_F(FieldTest, VisualFoxProFileWithDecimalMemoNumbers) {
    // Both the table and its memo file are copied, so the test works on copies in the temporary
    // directory.
    const std::string path = test::CopyDataFile("vfp-cdx/test_cdx.dbf", dir.Path());
    test::CopyDataFile("vfp-cdx/test_cdx.fpt", dir.Path());
    table = std::make_unique<TVO_dBaseFld>(path, false, false);
    TVO_dBaseFld& t = *table;
    ASSERT_EQ(t.Version, 0x30);
    const int32_t notes = t.FieldNumber("notes");
    ASSERT_EQ(t.FieldLength(notes), 10);
    // NOTES is ten characters wide and keeps its block number as text, so GetNumberN gives the
    // block, e.g. 16 for record 1, and 0 means no memo.
    const struct {
        int32_t RecNo;
        double Block;
        const char* Text;
        const char* Memo;
    } cases[] = {
        {1, 16, "---MEMO---", "short memo #1"},
        {5, 0, "---memo---", ""},
        {6, 39, "---MEMO---", "short memo #6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.RecNo);
        t.GoToRecord(c.RecNo);
        EXPECT_EQ(t.GetNumberN(notes), c.Block);
        EXPECT_EQ(t.GetTextN(notes), c.Text);
        int32_t length = t.MemoLengthN(notes);
        ASSERT_EQ(length, static_cast<int32_t>(std::strlen(c.Memo)));
        // One byte more than the memo length, as the FieldMemo Read helper also allows.
        std::string text(static_cast<size_t>(length) + 1, '\0');
        if (length > 0) {
            EXPECT_TRUE(t.ReadMemoN(notes, reinterpret_cast<uint8_t*>(text.data()), length));
            EXPECT_EQ(text.substr(0, static_cast<size_t>(length)), c.Memo);
        }
    }
    t.GoToRecord(13);
    // A blank date shows as empty text and reads as day 0, without a report.
    EXPECT_EQ(t.GetTextN(t.FieldNumber("BORN")), "");
    EXPECT_EQ(t.GetDateN(t.FieldNumber("BORN")), 0);
    EXPECT_TRUE(Reports.empty());
}

// ---------------------------------------------------------------------------
// memo fields
// ---------------------------------------------------------------------------

struct TMemoCase {
    const char* Name;
    uint8_t Version;
    int32_t Width;      // of the memo field
    // 1 for the dBase cases and 8 for the FoxPro ones, as the instantiation lists.
    int32_t FirstBlock; // of the first memo written to a new memo file
};

// Lets gtest print a case by its name.
[[maybe_unused]] void PrintTo(const TMemoCase& c, std::ostream* out) {
    *out << c.Name;
}

class FieldMemo : public FieldTest, public ::testing::WithParamInterface<TMemoCase> {
protected:
    // How the field holds a block number.
    std::string Encoded(int32_t block) const {
        // Width 4 holds a little-endian binary block number. Otherwise the digits are
        // right-aligned in the width, e.g. block 8 in width 10 is nine blanks and "8".
        if (GetParam().Width == 4) return Le32(block);
        const std::string digits = std::to_string(block);
        return std::string(static_cast<size_t>(GetParam().Width) - digits.size(), ' ') + digits;
    }
    int32_t Write(int32_t no, const std::string& text) {
        int32_t length = static_cast<int32_t>(text.size());
        return table->WriteMemoN(no, reinterpret_cast<const uint8_t*>(text.data()), length);
    }
    std::string Read(int32_t no) {
        int32_t length = table->MemoLengthN(no);
        // The buffer gets one byte more than the memo length, and the resize trims the string back
        // to exactly that length.
        std::string text(static_cast<size_t>(length) + 1, '\0');
        EXPECT_TRUE(table->ReadMemoN(no, reinterpret_cast<uint8_t*>(text.data()), length));
        text.resize(static_cast<size_t>(length));
        return text;
    }
};

TEST_P(FieldMemo, WrittenMemoIsReachedThroughItsField) {
    const TMemoCase& p = GetParam();
    TVO_dBaseFld& t = Open(p.Version, {{"NAME", 'C', 5}, {"NOTES", 'M', p.Width}});
    t.BlankRecord();
    t.PutRawN(1, "first");
    t.AppendRecord();
    // Before any write the field is blank, so the length is 0 and the tag lower case.
    EXPECT_EQ(t.MemoLengthN(2), 0);
    EXPECT_EQ(t.GetTextN(2), "---memo---");

    const std::string text = "the first memo";
    const int32_t block = Write(2, text);
    EXPECT_EQ(block, p.FirstBlock);
    EXPECT_EQ(Stored(2), Encoded(block));
    // GetNumberN reads the block number through either encoding, binary or decimal.
    EXPECT_EQ(t.GetNumberN(2), block);
    EXPECT_EQ(t.GetTextN(2), "---MEMO---");
    EXPECT_EQ(t.MemoLengthN(2), static_cast<int32_t>(text.size()));
    EXPECT_EQ(Read(2), text);
    // Writes the image with the new block number, so the reopened table finds the memo.
    t.ReplaceRecord(t.RecNo);

    Reopen();
    table->GoToRecord(1);
    EXPECT_EQ(Read(2), text);
    // A longer text may move; the field follows it.
    const std::string longer(1500, 'L');
    // The longer text may be placed at another block; whatever block comes back must also be in
    // the field.
    const int32_t moved = Write(2, longer);
    EXPECT_GT(moved, 0);
    EXPECT_EQ(Stored(2), Encoded(moved));
    EXPECT_EQ(Read(2), longer);
    EXPECT_TRUE(Reports.empty());
}

TEST_P(FieldMemo, OtherFieldsHaveNoMemo) {
    const TMemoCase& p = GetParam();
    TVO_dBaseFld& t =
        Open(p.Version, {{"NAME", 'C', 10}, {"QTY", 'N', 10}, {"NOTES", 'M', p.Width}});
    t.BlankRecord();
    // NAME holds digits that look like a block number, yet it has no memo, because memo access
    // goes by field type.
    t.PutRawN(1, "        12");
    t.PutNumberN(2, 12);
    const std::string before = Image();
    for (const int32_t no : {1, 2}) {
        SCOPED_TRACE(no);
        EXPECT_EQ(t.MemoOf(no), nullptr);
        EXPECT_EQ(Write(no, "text"), 0);
        EXPECT_EQ(t.MemoLengthN(no), 0);
        int32_t length = 4;
        uint8_t buffer[4] = {};
        EXPECT_FALSE(t.ReadMemoN(no, buffer, length));
    }
    // None of the refused memo calls touched the image.
    EXPECT_EQ(Image(), before);
    EXPECT_NE(t.MemoOf(3), nullptr);
    EXPECT_TRUE(Reports.empty());
}

// Visual FoxPro is tried with both memo encodings, a 4-byte binary field and a 10-character
// decimal one.
INSTANTIATE_TEST_SUITE_P(FieldVersions, FieldMemo,
                         ::testing::Values(TMemoCase{"dBaseIII", 0x83, 10, 1},
                                           TMemoCase{"dBaseIV", 0x8B, 10, 1},
                                           TMemoCase{"FoxPro", 0xF5, 10, 8},
                                           TMemoCase{"VisualFoxPro", 0x30, 4, 8},
                                           TMemoCase{"VisualFoxProDecimal", 0x30, 10, 8}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(FieldTest, TableWithoutMemoFileWritesNoMemo) {
    // Even with an M field, this version 0x03 table writes no memo: WriteMemoN returns block 0 and
    // the field stays blank.
    TVO_dBaseFld& t = Open(0x03, {{"NOTES", 'M', 10}});
    t.BlankRecord();
    int32_t length = 4;
    EXPECT_EQ(t.WriteMemoN(1, reinterpret_cast<const uint8_t*>("text"), length), 0);
    EXPECT_EQ(Stored(1), std::string(10, ' '));
    EXPECT_EQ(t.MemoLengthN(1), 0);
    EXPECT_TRUE(Reports.empty());
}

} // namespace
} // namespace tarnis
