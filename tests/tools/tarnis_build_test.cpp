// The tarnis tool building index tags: index (new file, added and replaced tags, FOR,
// unique, descending), reindex (the same file as building the tags anew, a progress
// bar only on a terminal), deltag, and their messages and exit statuses.
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>

namespace tarnis {
namespace {

using test::Lines;
using test::Quote;
using test::Tarnis;
using test::TarnisOnTerminal;
using test::ToolRun;

// The records of an expected walk, in order.
std::vector<int> Walk(const std::string& folder, const std::string& tag) {
    // Reads the expected walk file, skipping blank and '#' lines, and keeps only the leading
    // record number of each line, since std::stoi stops at the first character that is not part of
    // a number.
    std::vector<int> records;
    for (const std::string& line :
         Lines(test::ReadFileBytes(test::DataFile(folder + "/expected-walk-" + tag + ".txt"))))
        if (!line.empty() && line[0] != '#') records.push_back(std::stoi(line));
    return records;
}

// The records list --json prints, in its order.
std::vector<int> Listed(const ToolRun& run) {
    // Takes the number after the first ':' of each --json line; a line with no ':' is read from
    // its start, because npos + 1 wraps to 0.
    std::vector<int> records;
    for (const std::string& line : Lines(run.Out))
        records.push_back(std::stoi(line.substr(line.find(':') + 1)));
    return records;
}

// Each test gets its own temporary folder holding copies of the sample table and its memo file;
// BUILT.CDX does not exist until a test builds a tag.
class TarnisBuild : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string table;
    std::string index;

    void SetUp() override {
        // The memo file is copied next to the table so the copied table has its memo file beside
        // it.
        test::CopyDataFile("cdx-fpt/test_cdx.fpt", dir.Path());
        table = test::CopyDataFile("cdx-fpt/test_cdx.dbf", dir.Path());
        index = dir.File("BUILT.CDX");
    }

    // Taking args by value lets "index TABLE INDEX" be put in front without touching the caller's
    // vector, so callers pass only TAG EXPRESSION and options.
    ToolRun Index(std::vector<std::string> args) {
        args.insert(args.begin(), {"index", table, index});
        return Tarnis(args);
    }

    // --deleted keeps deleted records in the listing, so the result can be compared with the whole
    // expected walk; EXPECT is used because gtest's ASSERT cannot be used in a function that
    // returns a value.
    std::vector<int> ListTag(const std::string& tag) {
        const ToolRun r =
            Tarnis({"list", table, "--index", index, "--tag", tag, "--json", "--deleted"});
        EXPECT_EQ(r.Status, 0) << r.Err;
        return Listed(r);
    }
};

TEST_F(TarnisBuild, IndexMakesTheFileAndBuildsTagsInTheOtherProgramsOrder) {
    ASSERT_FALSE(std::filesystem::exists(index));
    const ToolRun name = Index({"NAME", "NAME"});
    ASSERT_EQ(name.Status, 0) << name.Err;
    // NAME has no FOR, so it gets one key for each of the 300 records; QTYDESC's FOR !DELETED()
    // leaves 300 - 293 = 7 records out.
    EXPECT_EQ(name.Out, "NAME: 300 keys\n");
    EXPECT_TRUE(name.Err.empty()) << "no progress bar without a terminal";
    EXPECT_TRUE(std::filesystem::exists(index));

    const ToolRun qty =
        Index({"qtydesc", "STR(QTY,5)+NAME", "--for", "!DELETED()", "--descending"});
    ASSERT_EQ(qty.Status, 0) << qty.Err;
    EXPECT_EQ(qty.Out, "QTYDESC: 293 keys\n");
    const ToolRun city = Index({"CITYACT", "CITY+DTOS(BORN)", "--for", "ACTIVE"});
    ASSERT_EQ(city.Status, 0) << city.Err;
    EXPECT_EQ(city.Out, "CITYACT: 210 keys\n");

    // Each built tag must list the records in exactly the order given by the walk files that were
    // recorded for the same tags in the other program's index.
    for (const char* tag : {"NAME", "QTYDESC", "CITYACT"})
        EXPECT_EQ(ListTag(tag), Walk("cdx-fpt", tag)) << tag;

    const ToolRun info = Tarnis({"info", table, "--index", index});
    ASSERT_EQ(info.Status, 0) << info.Err;
    // info pads its columns with fixed spaces, so these substrings fix the layout as well as the
    // values.
    EXPECT_NE(info.Out.find("tags        3\n"), std::string::npos) << info.Out;
    EXPECT_NE(info.Out.find("  QTYDESC  key=STR(QTY,5)+NAME  for=!DELETED()  type=C  "
                            "order=descending  unique=no  keys=293\n"),
              std::string::npos)
        << info.Out;
    const ToolRun check = Tarnis({"check", table, "--index", index});
    EXPECT_EQ(check.Status, 0) << check.Out << check.Err;
}

TEST_F(TarnisBuild, IndexReplacesATagAndBuildsUniqueOnes) {
    // Building "name" when NAME exists replaces it: afterwards info reports one tag.
    ASSERT_EQ(Index({"NAME", "NAME"}).Status, 0);
    const ToolRun unique = Index({"name", "NAME", "--unique", "--descending"});
    ASSERT_EQ(unique.Status, 0) << unique.Err;
    // The first record of each name, last name first.
    std::vector<int> expected;
    std::set<std::string> seen;
    // Each walk line holds the record number and then ` C"value"`; the text from ` C"` on stands
    // for the key, so only the first record met for each name in ascending order is kept. For
    // example, if records 4 and 9 share a name and 4 comes first, only 4 is kept.
    for (const std::string& line :
         Lines(test::ReadFileBytes(test::DataFile("cdx-fpt/expected-walk-NAME.txt")))) {
        if (line.empty() || line[0] == '#') continue;
        if (seen.insert(line.substr(line.find(" C\""))).second) expected.push_back(std::stoi(line));
    }
    // Reversing gives the descending order, and the record kept for each duplicated name is still
    // the one that came first in ascending order.
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(unique.Out, "NAME: " + std::to_string(expected.size()) + " keys\n");
    EXPECT_EQ(ListTag("NAME"), expected);
    const ToolRun info = Tarnis({"info", table, "--index", index});
    EXPECT_NE(info.Out.find("tags        1\n"), std::string::npos) << info.Out;
    EXPECT_NE(info.Out.find("order=descending  unique=yes"), std::string::npos) << info.Out;
    const ToolRun check = Tarnis({"check", table, "--index", index});
    EXPECT_EQ(check.Status, 0) << check.Out << check.Err;
}

TEST_F(TarnisBuild, ReindexGivesTheFileThatBuildingTheTagsGives) {
    // The other program's file, reindexed, and the same tags built one by one.
    const std::string theirs = test::CopyDataFile("cdx-fpt/test_cdx.cdx", dir.Path());
    // reindex reports the tags in this order, which is also the order used below to build them one
    // by one into BUILT.CDX.
    const ToolRun r = Tarnis({"reindex", table, "--index", theirs});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_TRUE(r.Err.empty()) << "no progress bar without a terminal";
    EXPECT_EQ(Lines(r.Out), (std::vector<std::string>{
                                "TEST_CDX.CDX AMOUNT: 300 keys", "TEST_CDX.CDX BORN: 300 keys",
                                "TEST_CDX.CDX CITYACT: 210 keys", "TEST_CDX.CDX NAME: 300 keys",
                                "TEST_CDX.CDX QTYDESC: 293 keys", "TEST_CDX.CDX UNAME: 300 keys"}));
    for (const std::vector<std::string>& tag : std::vector<std::vector<std::string>>{
             {"AMOUNT", "AMOUNT"},
             {"BORN", "BORN"},
             {"CITYACT", "CITY+DTOS(BORN)", "--for", "ACTIVE"},
             {"NAME", "NAME"},
             {"QTYDESC", "STR(QTY,5)+NAME", "--for", "!DELETED()", "--descending"},
             {"UNAME", "UPPER(NAME)"}})
        ASSERT_EQ(Index(tag).Status, 0) << tag[0];
    // The rebuilt file and the one built tag by tag must match byte for byte, not just list the
    // same records.
    EXPECT_EQ(test::ReadFileBytes(theirs), test::ReadFileBytes(index));
    for (const char* tag : {"NAME", "AMOUNT", "BORN", "CITYACT", "QTYDESC", "UNAME"}) {
        const ToolRun list =
            Tarnis({"list", table, "--index", theirs, "--tag", tag, "--json", "--deleted"});
        EXPECT_EQ(Listed(list), Walk("cdx-fpt", tag)) << tag;
    }
    const ToolRun check = Tarnis({"check", table, "--index", theirs});
    EXPECT_EQ(check.Status, 0) << check.Out << check.Err;
}

TEST_F(TarnisBuild, ReindexShowsAProgressBarOnATerminal) {
    ASSERT_EQ(Index({"NAME", "NAME"}).Status, 0);
    // TarnisOnTerminal runs the tool as if its output were a terminal, which is the only case
    // where the progress bar is drawn.
    const ToolRun r = TarnisOnTerminal({"reindex", table, "--index", index});
    // The bar has 40 cells, and each redraw starts with '\r', so both the 0% and 100% frames are
    // found in the captured output.
    ASSERT_EQ(r.Status, 0) << r.Out;
    // Two phases (reading the records, writing the keys), each drawn over itself.
    EXPECT_NE(r.Out.find("\rreindexing [........................................]   0%"),
              std::string::npos);
    EXPECT_NE(r.Out.find("\rreindexing [########################################] 100%"),
              std::string::npos);
    EXPECT_NE(r.Out.find("BUILT.CDX NAME: 300 keys"), std::string::npos) << r.Out;
}

TEST_F(TarnisBuild, DeltagRemovesTagsUntilTheFileIsEmpty) {
    ASSERT_EQ(Index({"NAME", "NAME"}).Status, 0);
    ASSERT_EQ(Index({"AMOUNT", "AMOUNT"}).Status, 0);
    // "NAM" is only the start of NAME and is not accepted as that tag; the engine's message is
    // passed through with status 1.
    const ToolRun unknown = Tarnis({"deltag", table, index, "NAM"});
    EXPECT_EQ(unknown.Status, 1);
    EXPECT_EQ(unknown.Err, "Cannot find index tag NAM\n");

    // Tag names match without regard to case, so "name" removes NAME.
    const ToolRun one = Tarnis({"deltag", table, index, "name"});
    ASSERT_EQ(one.Status, 0) << one.Err;
    EXPECT_EQ(one.Out, "1 tags left\n");
    const ToolRun info = Tarnis({"info", table, "--index", index});
    EXPECT_NE(info.Out.find("tags        1\n  AMOUNT  key=AMOUNT"), std::string::npos) << info.Out;

    const ToolRun last = Tarnis({"deltag", table, index, "AMOUNT"});
    ASSERT_EQ(last.Status, 0) << last.Err;
    EXPECT_EQ(last.Out, "0 tags left\n");
    // Removing the last tag leaves the index file in place at 1536 bytes instead of deleting it.
    EXPECT_EQ(std::filesystem::file_size(index), 1536u);
}

TEST_F(TarnisBuild, MessagesAndStatuses) {
    // Each of these is a usage error, with status 2 and the usage text: a missing expression,
    // --for with no value, an unknown option, a blank tag name or expression, an index that is not
    // .cdx, or missing arguments.
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"index", table, index, "NAME"},
                                               {"index", table, index, "NAME", "NAME", "--for"},
                                               {"index", table, index, "NAME", "NAME", "--bogus"},
                                               {"index", table, index, " ", "NAME"},
                                               {"index", table, index, "NAME", " "},
                                               {"index", table, dir.File("x.idx"), "NAME", "NAME"},
                                               {"reindex", table},
                                               {"reindex", table, "--index", dir.File("x.idx")},
                                               {"deltag", table, index},
                                               {"deltag", table, dir.File("x.idx"), "NAME"}}) {
        const ToolRun r = Tarnis(args);
        EXPECT_EQ(r.Status, 2) << testing::PrintToString(args);
        EXPECT_NE(r.Err.find("usage: tarnis"), std::string::npos);
    }
    struct Failure {
        std::vector<std::string> Args;
        std::string Err;
    };
    // These pass argument checking but fail in the engine with status 1 and its exact message: a
    // key longer than 240 bytes, a key expression of zero length, and missing index files.
    const Failure failures[] = {
        {{"index", table, index, "LONG",
          "NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME"},
         "Sort key length greater than 240 bytes\n"},
        {{"index", table, index, "EMPTY", "TRIM(SPACE(3))"}, "Cannot create index tag EMPTY\n"},
        {{"deltag", table, dir.File("NONE.CDX"), "NAME"},
         "File not found - " + dir.File("NONE.CDX") + "\n"},
        {{"reindex", table, "--index", dir.File("NONE.CDX")},
         "File not found - " + dir.File("NONE.CDX") + "\n"},
    };
    for (const Failure& f : failures) {
        const ToolRun r = Tarnis(f.Args);
        EXPECT_EQ(r.Status, 1) << testing::PrintToString(f.Args);
        EXPECT_EQ(r.Err, f.Err);
    }
    // The failed builds left no tag behind.
    const ToolRun info = Tarnis({"info", table, "--index", index});
    EXPECT_NE(info.Out.find("tags        0\n"), std::string::npos) << info.Out;
}

// The catalogue's supplied files come with their production indexes: each tag lists
// the records in the byte order of its field (equal values in record order).
TEST(TarnisCatalogueData, EveryTableHasItsCompoundIndex) {
    struct Tagged {
        const char* Table;
        const char* Tag;
        size_t Offset; // of the field in the record
        size_t Width;
    };
    // Offsets count from the start of the record, so offset 1 skips the one-byte deletion flag in
    // front of the first field.
    const Tagged tags[] = {{"RADERA", "TITLE", 1, 40},
                           {"RADERA", "CATEGORY", 41, 30},
                           {"CATEGORY", "CATEGORY", 1, 30},
                           {"DEVDIST", "DEVDIST", 1, 30}};
    for (const Tagged& t : tags) {
        const std::string base = test::DataFile(std::string("../../data/") + t.Table);
        const std::string bytes = test::ReadFileBytes(base + ".DBF");
        ASSERT_GT(bytes.size(), 32u);
        // In the dBASE header, bit 0 of byte 28 marks a table that has a production index.
        EXPECT_EQ(bytes[28] & 1, 1) << t.Table << ": production index flag";
        const auto* h = reinterpret_cast<const unsigned char*>(bytes.data());
        // The header size is in bytes 8 to 9 and the record length in bytes 10 to 11, both
        // little-endian, so record r starts at header + (r - 1) * length.
        const size_t header = h[8] | h[9] << 8;
        const size_t length = h[10] | h[11] << 8;
        std::vector<std::pair<std::string, int>> keys;
        // The loop stops when a whole record no longer fits, so any trailing bytes shorter than a
        // record, such as the end-of-file mark, are never read as a record.
        for (size_t at = header, r = 1; at + length <= bytes.size(); at += length, ++r) {
            std::string key = bytes.substr(at + t.Offset, t.Width);
            // A value of only spaces becomes empty, because find_last_not_of returns npos and npos
            // + 1 wraps to 0.
            key.erase(key.find_last_not_of(' ') + 1);
            keys.emplace_back(key, static_cast<int>(r));
        }
        // Sorting (key, record) pairs orders equal keys by record number, and std::string compares
        // its bytes as unsigned char, which matches the byte order the tag is expected to follow.
        std::sort(keys.begin(), keys.end());
        std::vector<int> expected;
        for (const auto& key : keys)
            expected.push_back(key.second);
        const ToolRun list = Tarnis({"list", base + ".DBF", "--index", base + ".CDX", "--tag",
                                     t.Tag, "--json", "--deleted"});
        ASSERT_EQ(list.Status, 0) << list.Err;
        EXPECT_EQ(Listed(list), expected) << t.Table << " " << t.Tag;
        const ToolRun check = Tarnis({"check", base + ".DBF", "--index", base + ".CDX"});
        EXPECT_EQ(check.Status, 0) << check.Out << check.Err;
    }
}

// The catalogue's text is code page 850 and each table says so in its language-driver
// byte (0x02), so the tool shows its accents without being told the page, and UPPER
// gives the page's capitals.
TEST(TarnisCatalogueData, TablesNameTheirCodePage) {
    for (const char* name : {"RADERA", "CATEGORY", "DEVDIST"}) {
        const std::string bytes =
            test::ReadFileBytes(test::DataFile(std::string("../../data/") + name + ".DBF"));
        ASSERT_GT(bytes.size(), 32u);
        // Byte 29 of the header is the language-driver byte, and the tool uses it to pick the code
        // page.
        EXPECT_EQ(static_cast<unsigned char>(bytes[29]), 0x02) << name;
    }
    const std::string categories = test::DataFile("../../data/CATEGORY.DBF");
    const ToolRun list = Tarnis({"list", categories, "--json"});
    ASSERT_EQ(list.Status, 0) << list.Err;
    // Output is UTF-8, so accented letters appear in their multi-byte UTF-8 form.
    EXPECT_NE(list.Out.find("Strat\xC3\xA9gie"), std::string::npos) << list.Out;
    // The literal is split in two because "f" is a hex digit and would otherwise become part of
    // the \xA9 escape.
    EXPECT_NE(list.Out.find("R\xC3\xA9"
                            "flexion"),
              std::string::npos)
        << list.Out;
    const ToolRun upper =
        Tarnis({"list", categories, "--json", "--filter", "UPPER(CATEGORY) = 'STRAT\xC3\x89GIE'"});
    ASSERT_EQ(upper.Status, 0) << upper.Err;
    EXPECT_EQ(Lines(upper.Out).size(), 1u) << upper.Out;
    EXPECT_NE(upper.Out.find("Strat\xC3\xA9gie"), std::string::npos) << upper.Out;
}

} // namespace
} // namespace tarnis
