// Expressions compiled through a table's link: field variables, table functions,
// application functions, and the index keys the fixtures' other program stored.
#include "engine/table/table_expression_link.h"

#include "engine/base/dates.h"
#include "engine/base/errors.h"
#include "engine/table/dbf_fields.h"
#include "engine/table/language_driver.h"
#include "engine/table/table_create.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>

namespace tarnis {
namespace {

class LinkTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::unique_ptr<TVO_dBaseFld> table;
    TtvExpBuffer value;

    void SetUp() override {
        CreateTableFile(dir.File("T.DBF"), 0x83,
                        {{"NAME", 'C', 8},
                         {"AMOUNT", 'N', 8, 2},
                         {"BORN", 'D', 8},
                         {"OK", 'L', 1},
                         {"NOTES", 'M', 10}});
        table = std::make_unique<TVO_dBaseFld>(dir.File("T.DBF"), true, false);
        for (const char* name : {"ANNA", "BERT"}) {
            table->BlankRecord();
            table->PutTextN(1, name);
            table->PutNumberN(2, 12.5);
            table->PutTextN(3, "19991231");
            table->PutLogicalN(4, true);
            table->AppendRecord();
        }
    }

    uint8_t Eval(const char* text) {
        TtvExpHandler handler(table->Link.get(), false, text);
        EXPECT_NE(handler.Evaluate(value), nullptr) << text;
        return handler.ResultType;
    }
};

TEST_F(LinkTest, FieldVariablesDeliverTheirTypes) {
    // Record 2 is BERT, the second record appended in SetUp; the fixture's shared value is
    // overwritten by each Eval and read right after it.
    table->GoToRecord(2);
    EXPECT_EQ(Eval("NAME"), rtText);
    EXPECT_EQ(value.AsText(), "BERT    "); // full width, blanks included
    EXPECT_EQ(Eval("amount"), rtNumber);
    EXPECT_EQ(value.AsNumber(), 12.5);
    // The width reported for a numeric field is the field's declared width (8), not the width of
    // the printed number.
    EXPECT_EQ(value.NumberWidth(), 8);
    EXPECT_EQ(Eval("BORN"), rtDate);
    // The stored text "19991231" comes back as this day number, so date arithmetic and comparisons
    // work on integers.
    EXPECT_EQ(value.AsNumber(), 2451544);
    EXPECT_EQ(Eval("OK"), rtLogical);
    EXPECT_TRUE(value.AsLogical());
    EXPECT_EQ(Eval("NOTES"), rtOther); // a memo is not text
    // DTOS gives the eight stored digits, and + on text joins without trimming, so NAME's trailing
    // blanks stay in the result.
    EXPECT_EQ(Eval("DTOS(BORN)+NAME"), rtText);
    EXPECT_EQ(value.AsText(), "19991231BERT    ");
    EXPECT_EQ(Eval("STR(AMOUNT,8,2)"), rtText);
    // STR right-aligns to the given width: "12.50" is five characters, so three blanks lead to
    // fill eight.
    EXPECT_EQ(value.AsText(), "   12.50");
}

TEST_F(LinkTest, TableFunctions) {
    // Reopening the file resets the position, so no record has been read when RECNO() first runs.
    table = std::make_unique<TVO_dBaseFld>(dir.File("T.DBF"), true, false);
    EXPECT_EQ(Eval("RECNO()"), rtNumber);
    EXPECT_EQ(value.AsNumber(), 0); // before any record was read
    table->GoToRecord(2);
    Eval("RECNO()");
    EXPECT_EQ(value.AsNumber(), 2);
    // RECNO() reports width 7 however many digits the record number has.
    EXPECT_EQ(value.NumberWidth(), 7);
    Eval("DELETED()");
    EXPECT_FALSE(value.AsLogical());
    // DeleteRecord marks the current record (2), which the next DELETED() then sees.
    table->DeleteRecord();
    Eval("DELETED()");
    EXPECT_TRUE(value.AsLogical());
    Eval("EOF()");
    EXPECT_FALSE(value.AsLogical());
    // Moving past the last of the two records sets EOF; the earlier check ran while still on
    // record 2.
    table->GoToRecord(MoveNext);
    Eval("EOF()");
    EXPECT_TRUE(value.AsLogical());
    // TYPE takes the field name as text and matches it regardless of case ('born' finds BORN),
    // returning the one-letter field type.
    EXPECT_EQ(Eval("TYPE('born')"), rtText);
    EXPECT_EQ(value.AsText(), "D");
    // The built-in LEN, found before the table's, measures the text.
    EXPECT_EQ(Eval("LEN(\"NAME\")"), rtNumber);
    EXPECT_EQ(value.AsNumber(), 4);
    Eval("LEN(NAME)");
    EXPECT_EQ(value.AsNumber(), 8);
    // Compiling an unknown name inside TYPE succeeds; the error is raised only when Evaluate looks
    // the name up, so the handler is built outside the try.
    TtvExpHandler unknown(table->Link.get(), false, "TYPE('NOPE')");
    try {
        unknown.Evaluate(value);
        ADD_FAILURE();
    } catch (const ETarnisError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "dBase field name is invalid - " + table->FileName + "->NOPE");
    }
}

// DTOS of a date field takes the stored characters when they name a calendar date; a
// group around the field, DTOS((BORN)), goes through the day number and back. The two
// must agree on every stored text, in a field of the usual width and in a wider one, and
// an impossible or unreadable date must fail in both the same way. The field's own
// value reads a strict stored date without GetDateN, and must still be what it reads.
TEST(StoredDateKey, DtosOfADateFieldIsDtosOfItsValue) {
    using namespace std::string_literals;
    // 0x03 and the two widths give one date field of the usual width and one wider, so each stored
    // text is tried in both.
    test::TempDir dir;
    CreateTableFile(dir.File("D.DBF"), 0x03, {{"BORN", 'D', 8}, {"WIDE", 'D', 10}});
    TVO_dBaseFld table(dir.File("D.DBF"), true, false);
    // Calendar dates at the ends of the calendar and around leap days, impossible
    // ones, blank ones, and texts of another width or with other characters (a zero
    // byte ends the stored text, a byte above 0x7F is no digit).
    const std::string stored[] = {"20230101",  "00010101",     "99991231",    "20000229",
                                  "19000229",  "20010229",     "20230230",    "20231301",
                                  "20230100",  "00000101",     "00000000",    "        ",
                                  "",          "2023010",      "2023010 ",    " 2023010",
                                  "2023-1-1",  "2023\000101"s, "2023\260101", "20230101  ",
                                  "01/02/2003"};
    // Holding either a text or an error message lets a success and a failure be compared with the
    // same two EXPECT_EQ calls.
    struct Outcome {
        std::string Text;
        std::string Error;
    };
    // A text result as it is, a date as its day number.
    const auto evaluate = [&](const std::string& expression) {
        TtvExpHandler handler(table.Link.get(), false, expression);
        TtvExpBuffer value;
        try {
            handler.Evaluate(value);
            return Outcome{handler.ResultType == rtText
                               ? std::string(value.AsText())
                               : std::to_string(static_cast<int64_t>(value.AsNumber())),
                           {}};
        } catch (const std::exception& e) {
            return Outcome{{}, e.what()};
        }
    };
    // GetDateN is the reference for reading a date field; its day number or its error text is what
    // evaluating the bare field must match.
    const auto getDate = [&](int32_t field) {
        try {
            return Outcome{std::to_string(table.GetDateN(field)), {}};
        } catch (const std::exception& e) {
            return Outcome{{}, e.what()};
        }
    };
    // Counts the stored texts TryParseStored accepts as calendar dates; those are the cases where
    // DTOS must return the characters themselves.
    int valid = 0;
    for (const std::string& text : stored) {
        for (const int32_t field : {1, 2}) {
            table.BlankRecord();
            // The text is written as raw bytes, so impossible or malformed dates reach the field
            // unchanged, including the embedded zero byte and the byte above 0x7F.
            table.PutRawN(field, text);
            const std::string name = field == 1 ? "BORN" : "WIDE";
            // DTOS directly on a field takes the stored-characters path.
            const Outcome fast = evaluate("DTOS(" + name + ")");
            // The extra parentheses make DTOS see a general expression, so it goes through the day
            // number and formats it again.
            const Outcome general = evaluate("DTOS((" + name + "))");
            EXPECT_EQ(fast.Text, general.Text) << name << " '" << text << "'";
            EXPECT_EQ(fast.Error, general.Error) << name << " '" << text << "'";
            // The field's value is the day number GetDateN reads, or its report.
            const Outcome day = evaluate(name);
            const Outcome read = getDate(field);
            EXPECT_EQ(day.Text, read.Text) << name << " '" << text << "'";
            EXPECT_EQ(day.Error, read.Error) << name << " '" << text << "'";
            int32_t jdn = 0;
            const std::string_view raw = table.RawField(field);
            // Only when the raw text parses must DTOS equal it with trailing blanks trimmed:
            // "20230101  " in WIDE gives "20230101".
            if (EngineDates.TryParseStored(raw, jdn)) {
                EXPECT_EQ(fast.Text, TrimRight(raw)) << name << " '" << text << "'";
                ++valid;
            }
        }
    }
    // The four calendar dates and "20230101  " (cut to its date in BORN), in both fields.
    EXPECT_EQ(valid, 10);
}

// A table whose application knows one function, TWICE(x).
class AppTable : public TVO_dBaseFld {
public:
    using TVO_dBaseFld::TVO_dBaseFld;
    // Counts how often the link asks whether TWICE exists; the test expects one lookup across two
    // compilations.
    int Finds = 0;
    // Returning -1 means the name is unknown. A call with Who "FIND" only confirms the name, while
    // any other call evaluates it. Only the all-capital and all-lowercase spellings are accepted.
    int32_t ExternalFunction(std::string_view Who, std::string_view Name, uint8_t* Buffer,
                             char& Typ, bool&) override {
        if (Name != "TWICE" && Name != "twice") return -1;
        if (Who == "FIND") {
            ++Finds;
            return 0;
        }
        TtvExpFunction* node = nullptr;
        // The buffer starts with a pointer to the calling function node; memcpy reads it without
        // assuming the buffer's alignment.
        std::memcpy(&node, Buffer, sizeof node);
        TtvExpBuffer argument;
        uint8_t type = 0;
        // The first argument is evaluated as a number through the node, so an expression such as a
        // field works as well as a literal.
        const double twice = 2 * node->GetArgument(0, argument, rtNumber, type).AsNumber();
        // The result overwrites the same buffer as an 8-byte double, and Typ 'N' tells the caller
        // to read it as a number.
        std::memcpy(Buffer, &twice, 8);
        Typ = 'N';
        return 0;
    }
};

TEST_F(LinkTest, ApplicationFunctionsAreFoundOnceAndCalled) {
    // The fixture's own table is closed before the same file is opened again as an AppTable.
    table.reset();
    AppTable app(dir.File("T.DBF"), false, false);
    app.GoToRecord(1);
    TtvExpHandler first(app.Link.get(), false, "twice(AMOUNT)");
    ASSERT_NE(first.Evaluate(value), nullptr);
    // Record 1's AMOUNT is 12.5, doubled to 25.
    EXPECT_EQ(value.AsNumber(), 25);
    TtvExpHandler second(app.Link.get(), false, "TWICE(3)+1");
    second.Evaluate(value);
    // TWICE(3) is 6, plus 1 gives 7.
    EXPECT_EQ(value.AsNumber(), 7);
    EXPECT_EQ(app.Finds, 1); // the second compilation finds the registered name
    try {
        // An unknown function fails while the handler is being constructed, because
        // ExternalFunction returns -1 for THRICE.
        TtvExpHandler missing(app.Link.get(), false, "THRICE(3)");
        ADD_FAILURE();
    } catch (const ETarnisExpression& e) {
        EXPECT_STREQ(e.what(), "There is no function for THRICE");
    }
}

// ---- the keys the fixtures' tags hold ----

std::string Unescape(std::string_view quoted) {
    // Turns each \xHH into one byte and copies every other character: "A\x41" becomes "AA".
    std::string bytes;
    for (size_t i = 0; i < quoted.size(); ++i) {
        if (quoted[i] == '\\' && i + 3 < quoted.size() + 1 && quoted[i + 1] == 'x') {
            bytes +=
                static_cast<char>(std::stoi(std::string(quoted.substr(i + 2, 2)), nullptr, 16));
            // Moves to the second hex digit; the loop's ++i then steps past it.
            i += 3;
        } else {
            bytes += quoted[i];
        }
    }
    return bytes;
}

struct WalkLine {
    int32_t RecNo;
    std::string Key; // the quoted part, unescaped
};

// Reads a walk file of lines like 17 "AB\x41". It skips blank lines and lines starting with '#';
// stoi takes the leading record number and the key runs from the first quote up to, but not
// including, the last character.
std::vector<WalkLine> Walk(const std::string& file) {
    std::ifstream in(file);
    std::vector<WalkLine> lines;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        const size_t open = line.find('"');
        lines.push_back({std::stoi(line), Unescape(std::string_view(line).substr(
                                              open + 1, line.size() - open - 2))});
    }
    return lines;
}

// Tag names the expected-walk file to read; Expression is what is compiled and must reproduce that
// tag's keys.
struct KeyCase {
    const char* Tag;
    const char* Expression;
};

class FixtureKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(FixtureKeys, EvaluateToTheStoredKeys) {
    // The same expressions must match the keys stored beside both fixture tables.
    for (const char* folder : {"cdx-fpt/test_cdx.dbf", "ntx-dbt/test_ntx.dbf"}) {
        SCOPED_TRACE(folder);
        TVO_dBaseFld table(test::DataFile(folder), false, true);
        const std::string path = test::DataFile(folder);
        // The walk file lies in the table's folder and is named after the tag.
        const auto walk =
            Walk(path.substr(0, path.rfind('/')) + "/expected-walk-" + GetParam().Tag + ".txt");
        // A missing or truncated walk file would leave nothing to compare, so at least 201 lines
        // are required before comparing.
        ASSERT_GT(walk.size(), 200u);
        // One compilation serves every record, since each Evaluate reads whichever record the
        // table is currently on.
        TtvExpHandler key(table.Link.get(), false, GetParam().Expression);
        TtvExpBuffer value;
        int compared = 0;
        for (const auto& line : walk) {
            table.GoToRecord(line.RecNo);
            key.Evaluate(value);
            EXPECT_EQ(std::string(value.AsText()), line.Key) << "record " << line.RecNo;
            ++compared;
        }
        EXPECT_EQ(compared, static_cast<int>(walk.size()));
    }
}

// Each case's tag becomes its test name, so a failure names the tag.
INSTANTIATE_TEST_SUITE_P(Tags, FixtureKeys,
                         ::testing::Values(KeyCase{"NAME", "NAME"}, KeyCase{"UNAME", "UPPER(NAME)"},
                                           KeyCase{"CITYACT", "CITY+DTOS(BORN)"},
                                           KeyCase{"QTYDESC", "STR(QTY,5)+NAME"}),
                         [](const auto& info) { return std::string(info.param.Tag); });

// The CITYACT walk lists exactly the records that tag holds; the records where ACTIVE is true must
// be the same set, 210 records.
TEST(FixtureKeys, ForConditionSelectsTheIndexedRecords) {
    TVO_dBaseFld table(test::DataFile("cdx-fpt/test_cdx.dbf"), false, true);
    std::set<int32_t> indexed;
    for (const auto& line : Walk(test::DataFile("cdx-fpt/expected-walk-CITYACT.txt")))
        indexed.insert(line.RecNo);
    TtvExpHandler condition(table.Link.get(), false, "ACTIVE");
    TtvExpBuffer value;
    std::set<int32_t> passing;
    for (table.GoToRecord(MoveTop); !table.AtEof; table.GoToRecord(MoveNext))
        if (condition.Evaluate(value) && value.AsLogical()) passing.insert(table.RecNo);
    EXPECT_EQ(passing, indexed);
    EXPECT_EQ(indexed.size(), 210u);
}

// AMOUNT keys are compared as numbers parsed from the walk text, and BORN keys as the text DTOS
// produces.
TEST(FixtureKeys, NumberAndDateKeys) {
    TVO_dBaseFld table(test::DataFile("cdx-fpt/test_cdx.dbf"), false, true);
    TtvExpHandler amount(table.Link.get(), false, "AMOUNT");
    TtvExpHandler born(table.Link.get(), false, "DTOS(BORN)");
    TtvExpBuffer value;
    for (const auto& line : Walk(test::DataFile("cdx-fpt/expected-walk-AMOUNT.txt"))) {
        table.GoToRecord(line.RecNo);
        amount.Evaluate(value);
        EXPECT_EQ(value.AsNumber(), std::stod(line.Key)) << line.RecNo;
    }
    for (const auto& line : Walk(test::DataFile("cdx-fpt/expected-walk-BORN.txt"))) {
        table.GoToRecord(line.RecNo);
        born.Evaluate(value);
        EXPECT_EQ(std::string(value.AsText()), line.Key) << line.RecNo;
    }
}

// ---- letter case by the table's code page ----

// A name as stored under the table's language driver, and its capitals in the same
// code page.
struct DriverCase {
    const char* Label;
    uint8_t Driver;
    const char* Small;
    const char* Capital;
};

// Each case stores Small under its driver byte and expects UPPER to give Capital. In the
// ASCII-only cases only a-z change, and every byte above 0x7F is left as stored.
const DriverCase DriverCases[] = {
    {"cp850", 0x02,
     "\x82lan \x87"
     "a",
     "\x90LAN \x80"
     "A"}, // élan ça
    {"cp850_french", 0x1D,
     "\x82lan \x87"
     "a",
     "\x90LAN \x80"
     "A"},
    {"cp437", 0x0D, "\x82lan \x84", "\x90LAN \x8E"}, // élan ä (French OEM 437)
    // dBase IV's English (U.S.) driver: 437 text, a-z only, as its writers' keys show.
    {"cp437_us_english_ascii_only", 0x1B, "\x82lan \x84", "\x82LAN \x84"},
    {"cp437_keeps_a_grave", 0x01, "\x85t\x82", "\x85T\x90"}, // àté: no À in 437
    {"cp1252", 0x03,
     "\xE9lan \xE7"
     "a",
     "\xC9LAN \xC7"
     "A"},                                         // élan ça
    {"cp1252_ansi", 0x57, "\xFF\x9C", "\x9F\x8C"}, // ÿœ
    {"none_ascii_only", 0x00, "\x82lan \xE9t\xE9", "\x82LAN \xE9T\xE9"},
    {"other_page_ascii_only", 0x26, "\xA0\xE9z", "\xA0\xE9Z"}, // 866: not known here
};

// The table has a single 12-wide NAME field and is created with the case's language-driver byte.
class DriverCaseTest : public ::testing::TestWithParam<DriverCase> {
protected:
    test::TempDir dir;
    std::unique_ptr<TVO_dBaseFld> table;
    TtvExpBuffer value;

    void SetUp() override {
        CreateTableFile(dir.File("C.DBF"), 0x03, {{"NAME", 'C', 12}}, 0, GetParam().Driver);
        table = std::make_unique<TVO_dBaseFld>(dir.File("C.DBF"), true, false);
        table->BlankRecord();
        // Raw writing keeps the test bytes exactly as they are, in the code page the driver names.
        table->PutRawN(1, GetParam().Small);
        table->AppendRecord();
    }

    // The handler starts with an empty expression so that CaseInsensitive can be set before
    // SetExpression compiles the real one.
    std::string Text(const std::string& expression, bool caseInsensitive = false) {
        TtvExpHandler handler(table->Link.get(), false, "");
        handler.CaseInsensitive = caseInsensitive;
        handler.SetExpression(expression);
        EXPECT_NE(handler.Evaluate(value), nullptr) << expression;
        return std::string(value.AsText());
    }
};

TEST_P(DriverCaseTest, UpperAndLowerFollowTheTablesCodePage) {
    const std::string small = GetParam().Small;
    const std::string capital = GetParam().Capital;
    // UPPER and LOWER keep NAME's full width of 12, so the expected text is padded with blanks.
    const std::string blanks(12 - small.size(), ' ');
    EXPECT_EQ(Text("UPPER(NAME)"), capital + blanks);
    EXPECT_EQ(Text("LOWER(UPPER(NAME))"), small + blanks);
    // A literal has no field padding, so LOWER of the capitals gives just the small text.
    EXPECT_EQ(Text("LOWER('" + capital + "')"), small);
}

TEST_P(DriverCaseTest, CaseInsensitiveComparisonsFollowTheTablesCodePage) {
    const std::string capital = GetParam().Capital;
    // One handler is recompiled for each of the three forms: equality, a wildcard on the first two
    // capitals, and ATC finding the capitals at position 1.
    TtvExpHandler handler(table->Link.get(), false, "");
    handler.CaseInsensitive = true;
    for (const std::string& expression :
         {"NAME = '" + capital + "'", "NAME = '" + capital.substr(0, 2) + "*'",
          "ATC('" + capital + "', NAME) = 1"}) {
        handler.SetExpression(expression);
        ASSERT_NE(handler.Evaluate(value), nullptr) << expression;
        EXPECT_TRUE(value.AsLogical()) << expression;
    }
}

TEST_P(DriverCaseTest, TheLanguageDriverStaysThroughWrites) {
    table.reset();
    // Reopening after the fixture's append checks that the written file still carries the driver
    // byte in its header.
    table = std::make_unique<TVO_dBaseFld>(dir.File("C.DBF"), false, false);
    EXPECT_EQ(table->Header[LanguageDriverOffset], GetParam().Driver);
    table->GoToRecord(1);
    // TRIM drops the blanks that pad NAME to width 12, leaving just the capitals.
    EXPECT_EQ(Text("TRIM(UPPER(NAME))"), GetParam().Capital);
}

INSTANTIATE_TEST_SUITE_P(Drivers, DriverCaseTest, ::testing::ValuesIn(DriverCases),
                         [](const auto& info) { return std::string(info.param.Label); });

// Without a table an expression works on the engine's own text, Windows-1252.
TEST(DriverCase, WithoutATableUpperIsWindows1252) {
    // With a null link there is no language driver, so UPPER maps the letters by Windows-1252; the
    // final byte is expected to stay unchanged.
    TtvExpHandler handler(nullptr, false, "UPPER('\xE9t\xE9 \x82')");
    TtvExpBuffer value;
    ASSERT_NE(handler.Evaluate(value), nullptr);
    EXPECT_EQ(value.AsText(), "\xC9T\xC9 \x82");
}

TEST(DriverCase, KnownDriverBytesNameTheirCodePage) {
    struct Known {
        uint8_t Driver;
        std::optional<TCodePage> Page;
    };
    // Several driver bytes can share one code page, while 0x00 and 0xC8 name no known page and
    // give nullopt.
    const Known known[] = {{0x01, TCodePage::CP437},  {0x1B, TCodePage::CP437},
                           {0x02, TCodePage::CP850},  {0x37, TCodePage::CP850},
                           {0x03, TCodePage::CP1252}, {0x58, TCodePage::CP1252},
                           {0x00, std::nullopt},      {0xC8, std::nullopt}};
    for (const auto& k : known)
        EXPECT_EQ(CodePageOfLanguageDriver(k.Driver), k.Page) << int(k.Driver);
    // The named driver constants must resolve to the pages their names give.
    EXPECT_EQ(CodePageOfLanguageDriver(LanguageDriverCP850), TCodePage::CP850);
    EXPECT_EQ(CodePageOfLanguageDriver(LanguageDriverCP437), TCodePage::CP437);
    EXPECT_EQ(CodePageOfLanguageDriver(LanguageDriverCP1252), TCodePage::CP1252);
}

} // namespace
} // namespace tarnis
