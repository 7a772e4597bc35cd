// Field definitions by type letter, and the null and conversion rules of each field
// kind, on a Visual FoxPro table holding every type the dataset knows.
#include "dataset/tarnis_data_set.h"
#include "engine/table/dbf_fields.h"
#include "engine/table/table_create.h"
#include "platform/db/database_error.h"
#include "platform/format_settings.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace tarnis::test {
namespace {

// Field: value of the record, as stored characters ("@memo" writes a memo, "@blank"
// leaves the field as a blank record has it).
using TRawRecord = std::map<std::string, std::string>;

// Fourteen fields, one per kind the tests cover. ODD's type letter is one the dataset does not
// map, so the opened dataset has 13 fields and FieldDefs holds 13 entries. Field numbers follow
// this order, which is why DAY is field 10.
const std::vector<TFieldDescriptor> KindFields = {
    {"NAME", 'C', 10},  {"SMALL", 'N', 4}, {"INT5", 'N', 5}, {"INT10", 'N', 10}, {"BIG", 'N', 11},
    {"DEC", 'N', 8, 2}, {"FLT", 'F', 6},   {"NUM", 'I', 4},  {"OK", 'L', 1},     {"DAY", 'D', 8},
    {"STAMP", 'T', 8},  {"NOTES", 'M', 4}, {"PIC", 'G', 4},  {"ODD", 'E', 3},
};

// A table "KINDS.DBF" in Dir with one record per entry of Records.
std::string MakeKindsTable(const TempDir& Dir, const std::vector<TRawRecord>& Records) {
    // The table is made empty and then filled through the DBF class, not the dataset, so each
    // field holds exactly the characters the test gives.
    const std::string name = Dir.File("KINDS.DBF");
    CreateTableFile(name, 0x30, KindFields);
    TVO_dBaseFld table(name, true, false);
    for (const TRawRecord& record : Records) {
        // Blanking first gives every field a record does not name its blank value, so each record
        // below sets just the one field its case is about.
        table.BlankRecord();
        for (const auto& [field, raw] : record) {
            const int32_t n = table.FieldNumber(field);
            // '@blank' writes nothing: the field keeps what BlankRecord gave it.
            if (raw == "@blank") continue;
            // The memo text itself is not checked; only the existence of a memo block matters,
            // which makes the field non-null.
            if (raw == "@memo") {
                const std::string text = "a memo";
                int32_t length = static_cast<int32_t>(text.size());
                table.WriteMemoN(n, reinterpret_cast<const uint8_t*>(text.data()), length);
            } else {
                // Characters go in as given, with no code-page or number conversion.
                table.PutRawN(n, raw);
            }
        }
        table.AppendRecord();
    }
    return name;
}

// The stored characters of field Name in record RecNo.
std::string StoredField(const std::string& Table, int32_t RecNo, const std::string& Name) {
    // A separate table object reads the file, so the check sees what reached the file and not what
    // a dataset buffers.
    TVO_dBaseFld table(Table, false, true);
    table.GoToRecord(RecNo);
    return std::string(table.RawField(table.FieldNumber(Name)));
}

// Opening is exclusive, so tests that read the file afterwards first let the dataset go out of
// scope.
void OpenOn(TTarnisDataSet& DataSet, const TempDir& Dir) {
    DataSet.SetDatabaseName(Dir.Path());
    DataSet.SetTableName("KINDS");
    DataSet.Exclusive = true;
    DataSet.Open();
}

TEST(DataSetFieldKinds, FollowTheTypeLetterLengthAndDecimals) {
    TempDir dir;
    MakeKindsTable(dir, {});
    TTarnisDataSet d;
    OpenOn(d, dir);
    const std::pair<const char*, TFieldType> expected[] = {
        {"NAME", TFieldType::ftString},    {"SMALL", TFieldType::ftSmallint},
        {"INT5", TFieldType::ftInteger},   {"INT10", TFieldType::ftInteger},
        {"BIG", TFieldType::ftFloat},      {"DEC", TFieldType::ftFloat},
        {"FLT", TFieldType::ftInteger},    {"NUM", TFieldType::ftInteger},
        {"OK", TFieldType::ftBoolean},     {"DAY", TFieldType::ftDate},
        {"STAMP", TFieldType::ftDateTime}, {"NOTES", TFieldType::ftMemo},
        {"PIC", TFieldType::ftBlob},
    };
    for (const auto& [name, kind] : expected) {
        SCOPED_TRACE(name);
        TField* field = d.FindField(name);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->DataType(), kind);
    }
    // The size of a string field is its width in characters.
    EXPECT_EQ(d.FieldByName("NAME").Size(), 10);
    EXPECT_EQ(d.FindField("ODD"), nullptr) << "a type letter the dataset does not know";
    // 13 is the 14 descriptors less ODD.
    EXPECT_EQ(d.FieldCount(), 13);
    // The table was made with no records, so the dataset opens empty on record number 0.
    EXPECT_TRUE(d.IsEmpty());
    EXPECT_EQ(d.RecNo(), 0);
}

TEST(DataSetFieldKinds, FieldDefinitionsAreReadWhileClosed) {
    TempDir dir;
    MakeKindsTable(dir, {});
    TTarnisDataSet d;
    d.SetDatabaseName(dir.Path());
    d.SetTableName("KINDS");
    // UpdateFieldDefs reads the definitions from the file without opening the dataset.
    d.UpdateFieldDefs();
    EXPECT_FALSE(d.Active());
    EXPECT_EQ(d.FieldDefs.Count(), 13);
    ASSERT_NE(d.FieldDefs.Find("DAY"), nullptr);
    EXPECT_EQ(d.FieldDefs.Find("DAY")->FieldNo, 10) << "the DBF's own field number";
    EXPECT_EQ(d.FieldDefs.Find("ODD"), nullptr);
}

TEST(DataSetFieldValues, ReadByTheNullAndConversionRulesOfEachKind) {
    struct Case {
        const char* field;
        std::string raw;
        bool null;
        std::string text; // AsString under the French settings
    };
    // Each case is written as its own record in this order and read back in the same order. Blank
    // or empty text and dates are null, as are dates with impossible parts or too few digits. A
    // blank logical is False and not null, and an empty number is 0. The NAME byte is translated
    // on reading, halves in INT10 round to the even neighbour (2.5 to 2, 3.5 to 4), and DEC shows
    // a decimal comma.
    const Case cases[] = {
        {"NAME", "", true, ""},
        {"NAME", "  ", true, ""},
        {"NAME", "Caf\x82", false, "Caf\xE9"},
        {"DAY", "        ", true, ""},
        {"DAY", "00000000", true, ""},
        {"DAY", "20001340", true, ""},
        {"DAY", "2000022", true, ""},
        {"DAY", "20000229", false, "29/02/2000"},
        {"OK", " ", false, "False"},
        {"OK", "T", false, "True"},
        {"OK", "y", false, "True"},
        {"SMALL", "", false, "0"},
        {"SMALL", "  -7", false, "-7"},
        {"INT10", "       2.5", false, "2"},
        {"INT10", "       3.5", false, "4"},
        {"INT10", "1234567890", false, "1234567890"},
        {"DEC", "  123.45", false, "123,45"},
        {"BIG", "12345678901", false, "12345678901"},
        {"NOTES", "@blank", true, ""},
        {"NOTES", "@memo", false, ""},
        {"PIC", "@blank", true, ""},
    };
    // Each record sets one field, and all the others are blank.
    std::vector<TRawRecord> records;
    for (const Case& c : cases)
        records.push_back({{c.field, c.raw}});
    TempDir dir;
    MakeKindsTable(dir, records);
    TTarnisDataSet d;
    OpenOn(d, dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " stored as '" + c.raw + "'");
        // There is one record per case, so Eof here would mean records went missing.
        ASSERT_FALSE(d.Eof());
        TField& field = d.FieldByName(c.field);
        EXPECT_EQ(field.IsNull(), c.null);
        // Memo and blob fields are checked only for null.
        if (field.DataType() != TFieldType::ftMemo && field.DataType() != TFieldType::ftBlob) {
            EXPECT_EQ(field.AsString(), c.text);
        }
        d.Next();
    }
    d.First();
    // First and then MoveBy(7) land on the eighth record, the case that stores 20000229.
    d.MoveBy(7);
    EXPECT_EQ(d.FieldByName("DAY").AsDateTime(), 36585.0) << "29 February 2000 as a day serial";
    // Nine more records lead to the seventeenth, the DEC case with 123.45.
    d.MoveBy(9);
    EXPECT_DOUBLE_EQ(d.FieldByName("DEC").AsFloat(), 123.45);
}

TEST(DataSetFieldValues, WrittenByTheRulesOfEachKind) {
    struct Case {
        const char* field;
        std::function<void(TField&)> write;
        std::string stored;
    };
    // Expected stored text: strings are padded with blanks or cut to 10, with the written bytes
    // translated back. A cleared date is blank, a cleared logical is F and a cleared integer is a
    // right-aligned 0. Numbers are right-aligned in their width, and DEC keeps two decimals from
    // the French '3,5'. A date serial of 3e6 stores a blank date.
    const Case cases[] = {
        {"NAME", [](TField& f) { f.SetAsString("\xC9t\xE9"); }, "\x90t\x82       "},
        {"NAME", [](TField& f) { f.Clear(); }, "          "},
        {"NAME", [](TField& f) { f.SetAsString("much longer than ten"); }, "much longe"},
        {"DAY", [](TField& f) { f.SetAsString("29/02/2000"); }, "20000229"},
        {"DAY", [](TField& f) { f.Clear(); }, "        "},
        {"DAY", [](TField& f) { f.SetAsDateTime(3e6); }, "        "},
        {"OK", [](TField& f) { f.SetAsBoolean(true); }, "T"},
        {"OK", [](TField& f) { f.Clear(); }, "F"},
        {"INT10", [](TField& f) { f.SetAsInteger(42); }, "        42"},
        {"INT10", [](TField& f) { f.Clear(); }, "         0"},
        {"DEC", [](TField& f) { f.SetAsString("3,5"); }, "    3.50"},
        {"SMALL", [](TField& f) { f.SetAsString("-12"); }, " -12"},
    };
    // Every record starts with the same four values, so each write shows a change from a known
    // value. Case i edits record i+1, because Next follows each Post.
    std::vector<TRawRecord> records(
        std::size(cases),
        TRawRecord{{"NAME", "old"}, {"DAY", "19991231"}, {"OK", "T"}, {"INT10", "1"}});
    TempDir dir;
    const std::string table = MakeKindsTable(dir, records);
    {
        // The dataset lives in its own scope, so it is closed before StoredField opens the file.
        TTarnisDataSet d;
        OpenOn(d, dir);
        for (const Case& c : cases) {
            d.Edit();
            c.write(d.FieldByName(c.field));
            d.Post();
            d.Next();
        }
    }
    // Record numbers start at 1.
    int32_t recno = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " record " + std::to_string(recno));
        EXPECT_EQ(StoredField(table, recno++, c.field), c.stored);
    }
}

TEST(DataSetFieldValues, TextIsTakenAsStoredWithoutTranslation) {
    TempDir dir;
    const std::string table = MakeKindsTable(dir, {{{"NAME", "Caf\x82"}}});
    {
        TTarnisDataSet d;
        // With TranslateASCII off, bytes pass unchanged both ways. The stored byte reads back as
        // itself, and the written bytes land in the file as given, padded to 10.
        d.TranslateASCII = false;
        OpenOn(d, dir);
        EXPECT_EQ(d.FieldByName("NAME").AsString(), "Caf\x82");
        d.Edit();
        d.FieldByName("NAME").SetAsString("\xE9t\xE9");
        d.Post();
    }
    EXPECT_EQ(StoredField(table, 1, "NAME"), "\xE9t\xE9       ");
}

TEST(DataSetFieldValues, RefusedValuesLeaveTheFieldAsItWas) {
    TempDir dir;
    MakeKindsTable(dir, {{{"SMALL", "   5"}, {"NAME", "kept"}}});
    TTarnisDataSet d;
    OpenOn(d, dir);
    d.Edit();
    // 40000 is outside the smallint range and 'abc' is no number, so both raise EDatabaseError.
    // The impossible date raises EConvertError instead.
    EXPECT_THROW(d.FieldByName("SMALL").SetAsInteger(40000), EDatabaseError);
    EXPECT_THROW(d.FieldByName("SMALL").SetAsString("abc"), EDatabaseError);
    EXPECT_THROW(d.FieldByName("DAY").SetAsString("31/02/2000"), EConvertError);
    // The refused writes left SMALL at 5, the value the record was made with.
    EXPECT_EQ(d.FieldByName("SMALL").AsInteger(), 5);
    // DAY was never set in this record, and it stays null after the refused date.
    EXPECT_TRUE(d.FieldByName("DAY").IsNull());
    // With ReadOnly set, any write fails and the message names the field.
    d.FieldByName("NAME").ReadOnly = true;
    try {
        d.FieldByName("NAME").SetAsString("x");
        FAIL();
    } catch (const EDatabaseError& error) {
        EXPECT_STREQ(error.what(), "Field 'NAME' cannot be modified");
    }
    // Once a display label is set, the message uses it instead of the field name.
    d.FieldByName("NAME").SetDisplayLabel("Nom");
    try {
        d.FieldByName("NAME").Clear();
        FAIL();
    } catch (const EDatabaseError& error) {
        EXPECT_STREQ(error.what(), "Field 'Nom' cannot be modified");
    }
    // The refused writes leave the dataset in edit, with NAME unchanged.
    EXPECT_EQ(d.State(), TDataSetState::dsEdit);
    EXPECT_EQ(d.FieldByName("NAME").AsString(), "kept");
}

} // namespace
} // namespace tarnis::test
