// The catalogue's data module on copies of data/, and its messages on damaged copies.
#include "tool_runner.h"

#include "app/data_module.h"
#include "app/view_procs.h"
#include "platform/code_page.h"
#include "platform/db/database_error.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tarnis::test {
namespace {

// Converts test text to CP1252 bytes, the form in which labels, messages and field values are
// compared below.
std::string Ansi(const std::string& Utf8) {
    std::string bytes;
    EncodeFromUtf8(Utf8, TCodePage::CP1252, bytes);
    return bytes;
}

// data/ copied into a temporary directory that is the working directory for the
// object's life (the data module looks for its files there).
class TWorkingCopy {
public:
    // Every file of the source tree's data directory is copied before switching into the copy, so
    // each test damages only its own files.
    TWorkingCopy() : previous_(std::filesystem::current_path()) {
        for (const auto& entry :
             std::filesystem::directory_iterator(std::string(TARNIS_SOURCE_DIR) + "/data"))
            std::filesystem::copy_file(entry.path(), dir_.File(entry.path().filename().string()));
        std::filesystem::current_path(dir_.Path());
    }
    // The destructor body runs before dir_ is destroyed, so the working directory is left before
    // the temporary directory goes away.
    ~TWorkingCopy() { std::filesystem::current_path(previous_); }
    std::string File(const std::string& Name) const { return dir_.File(Name); }

    // RADERA.DBF (and its memo file) made again by the tool with these fields.
    void RemakeRadera(const std::vector<std::string>& Fields) const {
        // The table and its memo file are removed first so the tool creates both afresh.
        std::filesystem::remove(File("RADERA.DBF"));
        std::filesystem::remove(File("RADERA.FPT"));
        // Each field follows its own --field as NAME:TYPE or NAME:TYPE:SIZE; RaderaFields gives
        // nine such pairs.
        std::vector<std::string> args{"create", File("RADERA.DBF"), "--codepage", "850"};
        for (const std::string& field : Fields) {
            args.push_back("--field");
            args.push_back(field);
        }
        const ToolRun run = Tarnis(args);
        // ASSERT_ in a void helper returns from the helper only; the calling test keeps running.
        ASSERT_EQ(run.Status, 0) << run.Err;
    }

private:
    TempDir dir_;
    std::filesystem::path previous_;
};

// The catalogue table's layout in field order; the failure cases swap single entries to build
// damaged tables.
const std::vector<std::string> RaderaFields = {"TITLE:C:40",      "CATEGORY:C:30", "DEVELOPER:C:30",
                                               "DISTRIBUTR:C:30", "PLAYERS:C:5",   "MEMORYBLKS:C:5",
                                               "ANALOG:L",        "DUALSHOCK:L",   "NOTES:M"};

// Copies RaderaFields with From replaced by To, or dropped when To is empty;
// Replaced("DUALSHOCK:L", "") gives eight fields.
std::vector<std::string> Replaced(const std::string& From, const std::string& To) {
    std::vector<std::string> fields;
    for (const std::string& field : RaderaFields)
        if (field != From)
            fields.push_back(field);
        else if (!To.empty())
            fields.push_back(To);
    return fields;
}

struct TDeclared {
    std::string Name;
    TFieldType Type;
    int32_t Size;
    const char* Utf8Label;
    int32_t Width;
    bool Visible;
};

void ExpectFields(const TDataSet& DataSet, const std::vector<TDeclared>& Declared) {
    // The count is asserted first so the loop never indexes past the dataset's fields; then each
    // field's name, type, size, label, width and visibility are checked in order.
    ASSERT_EQ(DataSet.FieldCount(), static_cast<int32_t>(Declared.size()));
    for (size_t i = 0; i < Declared.size(); ++i) {
        const TField& field = DataSet.Fields(static_cast<int32_t>(i));
        SCOPED_TRACE(Declared[i].Name);
        EXPECT_EQ(field.FieldName, Declared[i].Name);
        EXPECT_EQ(field.DataType(), Declared[i].Type);
        EXPECT_EQ(field.Size(), Declared[i].Size);
        EXPECT_EQ(field.DisplayLabel(), Ansi(Declared[i].Utf8Label));
        EXPECT_EQ(field.DisplayWidth(), Declared[i].Width);
        EXPECT_EQ(field.Visible, Declared[i].Visible);
        EXPECT_GE(field.FieldNo(), 1);
    }
}

TEST(DataModule, OpensTheThreeTablesWithTheDeclaredFields) {
    TWorkingCopy copy;
    TMastData data;
    std::vector<std::string> events;
    // Each table starts closed, exclusive, with ASCII translation and no filter; the After hooks
    // record the order of opening and closing.
    for (auto [table, name] :
         {std::pair{&data.RaderaTable, "RADERA"}, std::pair{&data.CategoryTable, "CATEGORY"},
          std::pair{&data.DevdistTable, "DEVDIST"}}) {
        EXPECT_FALSE(table->Active());
        EXPECT_TRUE(table->Exclusive);
        EXPECT_TRUE(table->TranslateASCII);
        EXPECT_FALSE(table->Filtered());
        table->AfterOpen = [&events, name = std::string(name)](TDataSet&) {
            events.push_back("open " + name);
        };
        table->AfterClose = [&events, name = std::string(name)](TDataSet&) {
            events.push_back("close " + name);
        };
    }
    data.Open();
    // The three tables open in this order, and Close below closes them in the same order, not
    // reversed.
    EXPECT_EQ(events, (std::vector<std::string>{"open RADERA", "open CATEGORY", "open DEVDIST"}));
    // Logical fields have size 0 and width 5, the memo size 0 and width 10; NOTES alone is hidden.
    ExpectFields(data.RaderaTable,
                 {{"TITLE", TFieldType::ftString, 40, "Titre", 40, true},
                  {"CATEGORY", TFieldType::ftString, 30, "Catégorie", 30, true},
                  {"DEVELOPER", TFieldType::ftString, 30, "Développeur", 30, true},
                  {"DISTRIBUTR", TFieldType::ftString, 30, "Distributeur", 30, true},
                  {"PLAYERS", TFieldType::ftString, 5, "Joueurs", 5, true},
                  {"MEMORYBLKS", TFieldType::ftString, 5, "Blocks Memoire", 5, true},
                  {"ANALOG", TFieldType::ftBoolean, 0, "Analogique", 5, true},
                  {"DUALSHOCK", TFieldType::ftBoolean, 0, "Dual Shock", 5, true},
                  {"NOTES", TFieldType::ftMemo, 0, "Notes", 10, false}});
    ExpectFields(data.CategoryTable,
                 {{"CATEGORY", TFieldType::ftString, 30, "Catégorie", 75, true}});
    ExpectFields(data.DevdistTable,
                 {{"DEVDIST", TFieldType::ftString, 30, "Développeur/Distributeur", 75, true}});
    // The module's field pointers must be the dataset's own field objects, by position: TITLE
    // first, NOTES ninth.
    EXPECT_EQ(&data.RaderaTable.Fields(0), data.RaderaTableTITLE);
    EXPECT_EQ(&data.RaderaTable.Fields(8), data.RaderaTableNOTES);
    EXPECT_EQ(data.RaderaSource.DataSet(), &data.RaderaTable);
    EXPECT_EQ(data.CategorySource.DataSet(), &data.CategoryTable);
    EXPECT_EQ(data.DevdistSource.DataSet(), &data.DevdistTable);
    // In the order of their tags, with their text in the program's code page.
    EXPECT_EQ(data.RaderaTable.CurrentTagName(), "TITLE");
    EXPECT_EQ(data.RaderaTableTITLE->AsString(), "Adibou : Je lis, je calcule");
    EXPECT_EQ(data.RaderaTableCATEGORY->AsString(), Ansi("Éducatif"));
    EXPECT_EQ(data.CategoryTableCATEGORY->AsString(), "Action");
    events.clear();
    data.Close();
    EXPECT_EQ(events,
              (std::vector<std::string>{"close RADERA", "close CATEGORY", "close DEVDIST"}));
}

// A new record carries explicit false values (the letter F, not a blank) in both
// logical fields before anything else touches it, and is modified already.
TEST(DataModule, NewRecordHasBothLogicalsFalse) {
    TWorkingCopy copy;
    {
        TMastData data;
        data.Open();
        data.RaderaTable.Append();
        EXPECT_EQ(data.RaderaTableANALOG->AsString(), "False");
        EXPECT_EQ(data.RaderaTableDUALSHOCK->AsString(), "False");
        EXPECT_TRUE(data.RaderaTable.Modified());
        EXPECT_FALSE(data.RaderaTableANALOG->IsNull());
        data.RaderaTableTITLE->SetAsString("Nouveau jeu");
        data.RaderaTable.Post();
    }
    const std::string table = ReadFileBytes(copy.File("RADERA.DBF"));
    // Bytes 8-9 and 10-11 of a DBF header hold, little-endian, the header length and the record
    // length.
    const size_t header = static_cast<uint8_t>(table[8]) | static_cast<uint8_t>(table[9]) << 8;
    const size_t length = static_cast<uint8_t>(table[10]) | static_cast<uint8_t>(table[11]) << 8;
    // The copied table holds 39 records, so the appended one starts 39 record lengths after the
    // header.
    const size_t record = header + 39 * length; // the 40th record
    ASSERT_GE(table.size(), record + length);
    // Offset of ANALOG in a record: the deletion-flag byte, then TITLE 40, CATEGORY 30, DEVELOPER
    // 30, DISTRIBUTR 30, PLAYERS 5 and MEMORYBLKS 5, giving 141; DUALSHOCK is the next byte, so
    // "FF" covers both.
    const size_t analog = 1 + 40 + 30 + 30 + 30 + 5 + 5;
    // The title starts one byte into the record, after the deletion flag.
    EXPECT_EQ(table.substr(record + 1, 11), "Nouveau jeu");
    EXPECT_EQ(table.substr(record + analog, 2), "FF");
}

struct TFailureCase {
    const char* Name;
    std::function<void(const TWorkingCopy&)> Damage;
    const char* Utf8Message;
    int OpenBefore; // datasets open after the failure (those before the failing one)
};

TEST(DataModule, EachFailureReportsItsMessage) {
    // Each case damages a fresh copy and gives the expected message and how many tables stay open:
    // a failure on one table leaves those before it open, so a missing DEVDIST.DBF leaves RADERA
    // and CATEGORY open with OpenBefore 2.
    const TFailureCase cases[] = {
        {"catalogue missing",
         [](const TWorkingCopy& c) { std::filesystem::remove(c.File("RADERA.DBF")); },
         "Cannot find file RADERA.DBF", 0},
        {"category index missing",
         [](const TWorkingCopy& c) { std::filesystem::remove(c.File("CATEGORY.CDX")); },
         "Cannot find file CATEGORY.CDX", 1},
        {"developer table missing",
         [](const TWorkingCopy& c) { std::filesystem::remove(c.File("DEVDIST.DBF")); },
         "Cannot find file DEVDIST.DBF", 2},
        {"developer index unreadable",
         [](const TWorkingCopy& c) { std::filesystem::resize_file(c.File("DEVDIST.CDX"), 100); },
         "Error getting DEVDIST.CDX", 2},
        {"title of 35 characters",
         [](const TWorkingCopy& c) { c.RemakeRadera(Replaced("TITLE:C:40", "TITLE:C:35")); },
         "Field 'Titre' is not of the expected type", 0},
        {"logical field stored as text",
         [](const TWorkingCopy& c) { c.RemakeRadera(Replaced("ANALOG:L", "ANALOG:C:1")); },
         "Field 'Analogique' is not of the expected type", 0},
        {"memo field stored as text",
         [](const TWorkingCopy& c) { c.RemakeRadera(Replaced("NOTES:M", "NOTES:C:10")); },
         "Field 'Notes' is not of the expected type", 0},
        {"declared field missing",
         [](const TWorkingCopy& c) { c.RemakeRadera(Replaced("DUALSHOCK:L", "")); },
         "Field 'DUALSHOCK' not found", 0},
    };
    for (const TFailureCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TWorkingCopy copy;
        c.Damage(copy);
        TMastData data;
        try {
            data.Open();
            // Reaching this line means Open did not throw; the open-state check below still runs.
            ADD_FAILURE() << "opened";
        } catch (const EDatabaseError& error) {
            // Only EDatabaseError is caught; any other exception escapes the loop and fails the
            // test.
            EXPECT_EQ(error.what(), Ansi(c.Utf8Message));
        }
        const TTarnisDataSet* tables[] = {&data.RaderaTable, &data.CategoryTable,
                                          &data.DevdistTable};
        // Datasets 0 to OpenBefore-1 must be active and the rest closed; OpenBefore 1 means only
        // RADERA is open.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(tables[i]->Active(), i < c.OpenBefore) << "dataset " << i;
    }
}

// Tables that exist but hold no records open normally.
TEST(DataModule, EmptyTablesOpen) {
    TWorkingCopy copy;
    // Remaking RADERA with its usual fields gives an empty table; the other two tables are the
    // copied ones.
    copy.RemakeRadera(RaderaFields);
    TMastData data;
    data.Open();
    EXPECT_TRUE(data.RaderaTable.IsEmpty());
    EXPECT_TRUE(data.CategoryTable.Active());
    EXPECT_TRUE(data.DevdistTable.Active());
}

} // namespace
} // namespace tarnis::test

// Captions match tag names exactly: 'title' in lower case, an empty name and a tag of another view
// all give an empty caption.
TEST(ViewProcs, IndexCaptionComparesTagNamesExactly) {
    const struct {
        const TViewProcs* Procs;
        const char* Name;
        const char* Caption;
    } cases[] = {
        {&ClgProcs, "TITLE", "Title"},       {&ClgProcs, "CATEGORY", "Category"},
        {&ClgProcs, "title", ""},            {&ClgProcs, "", ""},
        {&ClgProcs, "DEVDIST", ""},          {&CgrProcs, "CATEGORY", "Category"},
        {&CgrProcs, "TITLE", ""},            {&DevProcs, "DEVDIST", "Developer/Distributor"},
        {&DevProcs, "Devdist", ""},
    };
    // The name is streamed so a failing row identifies itself.
    for (const auto& c : cases)
        EXPECT_EQ(c.Procs->IndexCaption(c.Name), c.Caption) << c.Name;
}
