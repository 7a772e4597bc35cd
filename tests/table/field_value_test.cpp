// How stored fields read as typed values (engine/table/field_value.h): the kind of
// each type letter in Visual FoxPro (0x30) and other tables, and the value or its
// absence for stored bytes.
#include "engine/base/dates.h"
#include "engine/table/field_value.h"
#include "engine/table/table_create.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace tarnis {
namespace {

using Kind = TFieldValueKind;

// Each case recreates the one table file and reopens it, so the cases share nothing but the
// directory.
class FieldValueTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::unique_ptr<TVO_dBaseFld> table;

    TVO_dBaseFld& Open(uint8_t version, const std::vector<TFieldDescriptor>& fields) {
        // The old table is destroyed before its file is created again under the same name.
        table.reset();
        CreateTableFile(dir.File("T.DBF"), version, fields);
        table = std::make_unique<TVO_dBaseFld>(dir.File("T.DBF"), true, false);
        return *table;
    }
    // Puts bytes into field 1 of the record image and reads it.
    TtvVariant Read(const std::string& bytes) {
        // Fields are numbered from 1, and the bytes must fill field 1 exactly.
        EXPECT_EQ(bytes.size(), static_cast<size_t>(table->FieldLength(1)));
        // Only the record image in memory changes; nothing is written to the file.
        std::memcpy(table->CurrentRecord + table->FieldOffset(1), bytes.data(), bytes.size());
        TtvVariant value;
        ReadFieldValue(*table, 1, value);
        return value;
    }
};

TEST_F(FieldValueTest, KindsFollowTheTypeLetterTheWidthAndTheVersion) {
    const struct {
        char Type;
        int32_t Width;
        Kind InVfp;   // version 0x30
        Kind InOther; // version 0xF5
    } cases[] = {
        {'C', 5, Kind::Text, Kind::Text},       {'N', 5, Kind::Number, Kind::Number},
        {'F', 5, Kind::Number, Kind::Number},   {'D', 8, Kind::Date, Kind::Date},
        {'L', 1, Kind::Logical, Kind::Logical}, {'M', 4, Kind::Memo, Kind::Memo},
        {'M', 10, Kind::Memo, Kind::Memo},      {'G', 4, Kind::Memo, Kind::Memo},
        {'B', 8, Kind::Number, Kind::Memo},     {'B', 10, Kind::Memo, Kind::Memo},
        {'I', 4, Kind::Number, Kind::Text},     {'I', 6, Kind::Text, Kind::Text},
        {'Y', 8, Kind::Number, Kind::Text},     {'T', 8, Kind::DateTime, Kind::Text},
        {'T', 14, Kind::Text, Kind::Text},      {'Q', 3, Kind::Text, Kind::Text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(1, c.Type) + std::to_string(c.Width));
        // The same letter and width are read in a 0x30 table and then in a 0xF5 table. Binary 'B'
        // of width 8, 'I', 'Y' and 'T' are numbers or date-times only in 0x30.
        EXPECT_EQ(FieldKindOf(Open(0x30, {{"F", c.Type, c.Width}}), 1), c.InVfp);
        EXPECT_EQ(FieldKindOf(Open(0xF5, {{"F", c.Type, c.Width}}), 1), c.InOther);
    }
    // The last Open made a one-field table, so field 2 does not exist and reads as Text.
    EXPECT_EQ(FieldKindOf(*table, 2), Kind::Text); // out of range
}

TEST_F(FieldValueTest, StoredBytesReadAsTheirValueOrAsNone) {
    // The bytes stay in the order written, lowest byte first.
    const auto le = [](std::initializer_list<uint8_t> bytes) {
        return std::string(bytes.begin(), bytes.end());
    };
    const struct {
        const char* Name;
        uint8_t Version;
        TFieldDescriptor Field;
        std::string Bytes;
        uint8_t Kind;  // of the value; vkNone = no value
        double Number; // vkNumber, vkDate (day number), vkLogical (0/1)
        const char* Text;
    } cases[] = {
        {"text", 0xF5, {"F", 'C', 5}, "ab   ", vkText, 0, "ab"},
        {"blank text", 0xF5, {"F", 'C', 5}, "     ", vkText, 0, ""},
        {"number", 0xF5, {"F", 'N', 6, 2}, "  3.25", vkNumber, 3.25, ""},
        {"blank number", 0xF5, {"F", 'N', 6, 2}, "      ", vkNone, 0, ""},
        {"zero number", 0xF5, {"F", 'F', 3}, "  0", vkNumber, 0, ""},
        {"date", 0xF5, {"F", 'D', 8}, "20000229", vkDate, 2451604, ""},
        {"blank date", 0xF5, {"F", 'D', 8}, "        ", vkNone, 0, ""},
        {"zero date", 0xF5, {"F", 'D', 8}, "00000000", vkNone, 0, ""},
        {"no calendar date", 0xF5, {"F", 'D', 8}, "20001340", vkNone, 0, ""},
        {"not digits", 0xF5, {"F", 'D', 8}, "2000-2-1", vkNone, 0, ""},
        {"true", 0xF5, {"F", 'L', 1}, "y", vkLogical, 1, ""},
        {"false", 0xF5, {"F", 'L', 1}, "N", vkLogical, 0, ""},
        {"unknown logical", 0xF5, {"F", 'L', 1}, "?", vkNone, 0, ""},
        {"memo", 0xF5, {"F", 'M', 10}, "        12", vkNumber, 12, ""},
        {"no memo", 0xF5, {"F", 'M', 10}, "          ", vkNone, 0, ""},
        {"binary memo", 0x30, {"F", 'M', 4}, le({7, 0, 0, 0}), vkNumber, 7, ""},
        {"binary no memo", 0x30, {"F", 'M', 4}, le({0, 0, 0, 0}), vkNone, 0, ""},
        {"integer", 0x30, {"F", 'I', 4}, le({0xFE, 0xFF, 0xFF, 0xFF}), vkNumber, -2, ""},
        {"currency", 0x30, {"F", 'Y', 8}, le({0x10, 0x27, 0, 0, 0, 0, 0, 0}), vkNumber, 1, ""},
        {"double", 0x30, {"F", 'B', 8}, le({0, 0, 0, 0, 0, 0, 0xF8, 0x3F}), vkNumber, 1.5, ""},
        // day 1721426 (1 January of year 1) and 1000 ms
        {"date-time",
         0x30,
         {"F", 'T', 8},
         le({0x52, 0x44, 0x1A, 0, 0xE8, 0x03, 0, 0}),
         vkNumber,
         86401000,
         ""},
        {"integer elsewhere", 0xF5, {"F", 'I', 4}, "12  ", vkText, 0, "12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Open(c.Version, {c.Field});
        const TtvVariant value = Read(c.Bytes);
        // An ASSERT here stops the case if the kind differs, so the value is read only as the kind
        // it has.
        ASSERT_EQ(value.Kind, c.Kind);
        if (c.Kind == vkNumber) {
            EXPECT_DOUBLE_EQ(value.AsNumber(), c.Number);
        } else if (c.Kind == vkDate) {
            EXPECT_EQ(value.AsDate(), static_cast<int32_t>(c.Number));
        } else if (c.Kind == vkLogical) {
            EXPECT_EQ(value.AsBoolean(), c.Number != 0);
        } else if (c.Kind == vkText) {
            EXPECT_EQ(value.AsString(), c.Text);
        }
    }
}

// The strict reading of the stored date form that the typed read uses, beside the
// lenient ParseDate of the field layer.
TEST(StoredDate, OnlyEightDigitsOfACalendarDateAreADate) {
    int32_t jdn = 0;
    // 2000 is a leap year, so 29 February is a date; day 2451604 is its day number.
    EXPECT_TRUE(EngineDates.TryParseStored("20000229", jdn));
    EXPECT_EQ(jdn, 2451604);
    // Spaces after the eight digits are accepted, and 00010101 is day 1721426. Year 0000, 20010229
    // and 19000229 fail below, because 2001 and 1900 are not leap years.
    EXPECT_TRUE(EngineDates.TryParseStored("00010101  ", jdn));
    EXPECT_EQ(jdn, 1721426);
    // Among them bytes just outside the digits (':' and '/') and bytes with the high bit.
    for (const char* text : {"", "        ", "00000000", "00000101", "20001340", "20010229",
                             "19000229", "2000022", "2000022x", " 2000022", "2000/229",
                             "2000022:", "2000022\xB9", "\3770000229", "200002\3779", "20000229x"})
        EXPECT_FALSE(EngineDates.TryParseStored(text, jdn)) << text;
}

} // namespace
} // namespace tarnis
