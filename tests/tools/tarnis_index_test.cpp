// The tarnis tool with index files: the tags of info --index, records in a tag's
// order with list --tag, and seek.
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/wait.h>

namespace tarnis {
namespace {

using test::Lines;
using test::Quote;
using test::Tarnis;
using test::ToolRun;

// recno and deleted mark of each line of an expected walk, in order.
struct Walked {
    // The record number, read from the text before the first space.
    int Record;
    // True when "* " directly follows the first space. For "12 * C\"ABC\"", Record is 12, Deleted
    // is true and Rest is C"ABC".
    bool Deleted;
    std::string Rest; // the key as the walk file shows it
};

// Reads expected-walk-TAG.txt from the fixture folder in file order. Blank lines and lines
// starting with '#' are skipped.
std::vector<Walked> ReadWalk(const std::string& folder, const std::string& tag) {
    std::vector<Walked> walk;
    for (const std::string& line :
         Lines(test::ReadFileBytes(test::DataFile(folder + "/expected-walk-" + tag + ".txt")))) {
        if (line.empty() || line[0] == '#') continue;
        const size_t space = line.find(' ');
        const bool deleted = line.compare(space + 1, 2, "* ") == 0;
        walk.push_back(
            {std::stoi(line.substr(0, space)), deleted, line.substr(space + (deleted ? 3 : 1))});
    }
    return walk;
}

// Reads the number after the first colon of a JSON line, so {"recno":17,... gives 17. std::stoi
// stops at the comma.
int RecnoOf(const std::string& jsonLine) {
    return std::stoi(jsonLine.substr(jsonLine.find(':') + 1));
}

// The parameter is a fixture folder that holds test_cdx.dbf and test_cdx.cdx.
class TarnisIndex : public ::testing::TestWithParam<const char*> {
protected:
    std::string Folder() const { return GetParam(); }
    std::string Table() const { return test::DataFile(Folder() + "/test_cdx.dbf"); }
    std::string Index() const { return test::DataFile(Folder() + "/test_cdx.cdx"); }
};

// Each line info prints for a tag must match the facts that expected-info.txt records for that
// tag. Its "# order NAME ..." line carries for=, type=, descend= and keycount= values. The key
// expressions come from the map below.
TEST_P(TarnisIndex, InfoListsEveryTagOfEveryIndexFile) {
    // A second copy of the file under another name: two index files.
    test::TempDir dir;
    std::filesystem::copy_file(Index(), dir.File("second.cdx"));
    const ToolRun r =
        Tarnis({"info", Table(), "--index", Index(), "--index", dir.File("second.cdx")});
    ASSERT_EQ(r.Status, 0) << r.Err;
    const std::string expectedInfo =
        test::ReadFileBytes(test::DataFile(Folder() + "/expected-info.txt"));
    const std::map<std::string, std::string> keys = {
        {"AMOUNT", "AMOUNT"},           {"BORN", "BORN"},
        {"CITYACT", "CITY+DTOS(BORN)"}, {"NAME", "NAME"},
        {"QTYDESC", "STR(QTY,5)+NAME"}, {"UNAME", "UPPER(NAME)"}};
    size_t tags = 0;
    for (const std::string& line : Lines(r.Out)) {
        // Tag lines are the lines that are indented by two spaces and contain "key=". All other
        // lines of the info output are skipped.
        if (line.compare(0, 2, "  ") != 0 || line.find("key=") == std::string::npos) continue;
        ++tags;
        const std::string name = line.substr(2, line.find(' ', 2) - 2);
        ASSERT_TRUE(keys.count(name)) << line;
        // The other program's facts for the tag: FOR, type, order, number of keys.
        const size_t at = expectedInfo.find("# order " + name + " ");
        ASSERT_NE(at, std::string::npos);
        const std::string info = expectedInfo.substr(at, expectedInfo.find('\n', at) - at);
        // Returns the value after " what=" up to the next space. With info "... type=C descend=.F.
        // ...", fact("type") gives "C".
        const auto fact = [&](const std::string& what) {
            const size_t from = info.find(" " + what + "=") + what.size() + 2;
            return info.substr(from, info.find(' ', from) - from);
        };
        const std::string expected =
            "  " + name + "  key=" + keys.at(name) + "  for=" + fact("for") +
            "  type=" + fact("type") +
            "  order=" + (fact("descend") == ".T." ? "descending" : "ascending") +
            "  unique=no  keys=" + fact("keycount");
        EXPECT_EQ(line, expected);
    }
    // The second file is a copy of the first, so each of the 6 tags appears twice: 2 * 6 = 12.
    EXPECT_EQ(tags, 12u);
    // The block for the second file names its path and then its tag count on the next line.
    EXPECT_NE(r.Out.find("index       " + dir.File("second.cdx") + "\ntags        6\n"),
              std::string::npos)
        << r.Out;
}

// Every listing in tag order must equal the file-order JSON lines, looked up by record number and
// put in the order of the expected walk.
TEST_P(TarnisIndex, ListFollowsTheTagWithAndWithoutDeletedRecords) {
    // The records as JSON in file order, to compare the tag's lines with.
    const ToolRun plain = Tarnis({"list", Table(), "--json", "--deleted", "--codepage", "1252"});
    ASSERT_EQ(plain.Status, 0) << plain.Err;
    std::map<int, std::string> byRecord;
    for (const std::string& line : Lines(plain.Out))
        byRecord[RecnoOf(line)] = line;

    for (const char* tag : {"NAME", "AMOUNT", "BORN", "CITYACT", "QTYDESC", "UNAME"}) {
        const std::vector<Walked> walk = ReadWalk(Folder(), tag);
        for (const bool withDeleted : {true, false}) {
            std::vector<std::string> args = {"list", Table(),  "--index",    Index(), "--tag",
                                             tag,    "--json", "--codepage", "1252"};
            if (withDeleted) args.push_back("--deleted");
            const ToolRun r = Tarnis(args);
            ASSERT_EQ(r.Status, 0) << r.Err;
            std::vector<std::string> expected;
            for (const Walked& w : walk)
                if (withDeleted || !w.Deleted) expected.push_back(byRecord.at(w.Record));
            EXPECT_EQ(Lines(r.Out), expected) << tag << (withDeleted ? " with" : " without");
        }
    }
    // The table form also follows the tag.
    const ToolRun text = Tarnis({"list", Table(), "--index", Index(), "--tag", "born"});
    ASSERT_EQ(text.Status, 0) << text.Err;
    const std::vector<std::string> lines = Lines(text.Out);
    const std::vector<Walked> born = ReadWalk(Folder(), "BORN");
    ASSERT_GT(lines.size(), 3u);
    // The text listing has no --deleted, so its first row is the first walk entry that is not
    // deleted.
    size_t first = 0;
    while (born[first].Deleted)
        ++first;
    EXPECT_EQ(std::stoi(lines[1]), born[first].Record);
}

// The first name of the NAME walk that is plain ASCII of at least four characters
// (its key as the walk prints it: C"..."), with its record.
std::pair<std::string, int> AsciiName(const std::string& folder) {
    for (const Walked& w : ReadWalk(folder, "NAME")) {
        // Rest looks like C"NAME  ". Dropping the first two characters and the last one leaves the
        // padded key, and the trailing spaces are then trimmed. Keys containing a backslash or
        // starting with a space are skipped.
        const std::string key = w.Rest.substr(2, w.Rest.size() - 3);
        std::string trimmed = key.substr(0, key.find_last_not_of(' ') + 1);
        if (trimmed.size() >= 4 && trimmed.find('\\') == std::string::npos && trimmed[0] != ' ')
            return {trimmed, w.Record};
    }
    // When no name qualifies, the result is an empty name, which the callers reject with
    // ASSERT_FALSE.
    return {};
}

TEST_P(TarnisIndex, SeekFindsKeysPrefixesAndTheNextKey) {
    const auto [name, record] = AsciiName(Folder());
    ASSERT_FALSE(name.empty());
    // Every seek passes --codepage latin1, so the UTF-8 key text is converted before it is
    // compared. soft adds --soft.
    const auto seek = [&](const std::string& tag, const std::string& key, bool soft = false) {
        std::vector<std::string> args = {"seek", Table(), "--index",    Index(), "--tag",
                                         tag,    key,     "--codepage", "latin1"};
        if (soft) args.push_back("--soft");
        const ToolRun r = Tarnis(args);
        EXPECT_EQ(r.Status, 0) << r.Err;
        return r.Out;
    };
    const std::string found = "found=true recno=" + std::to_string(record) + "\n";
    EXPECT_EQ(seek("NAME", name), found);
    // Both the lower-case tag name and a key one character shorter must land on the same record as
    // the full name.
    EXPECT_EQ(seek("name", name.substr(0, name.size() - 1)), found) << "a prefix";
    // No key of the tag is the name followed by '~', so an exact seek reports record 0. A soft
    // seek reports the next key in place of the not-found line.
    EXPECT_EQ(seek("NAME", name + "~"), "found=false recno=0\n");
    EXPECT_NE(seek("NAME", name + "~", true), "found=false recno=0\n") << "the next key";
    // Three UTF-8 ÿ characters become three 0xFF bytes in latin1, which is above every key. Even
    // with --soft, the seek finds nothing and reports record 0.
    EXPECT_EQ(seek("NAME", "\xC3\xBF\xC3\xBF\xC3\xBF", true), "found=false recno=0\n")
        << "past the end";

    const std::vector<Walked> amounts = ReadWalk(Folder(), "AMOUNT");
    // The value of the lowest AMOUNT key, taken from the third character of the walk's key text up
    // to the next space.
    const std::string firstAmount = amounts[0].Rest.substr(2, amounts[0].Rest.find(' ', 2) - 2);
    EXPECT_EQ(seek("AMOUNT", firstAmount),
              "found=true recno=" + std::to_string(amounts[0].Record) + "\n");
    // -1e300 is below every amount. The soft seek is not found, yet it lands on the first key's
    // record.
    EXPECT_EQ(seek("AMOUNT", "-1e300", true),
              "found=false recno=" + std::to_string(amounts[0].Record) + "\n");

    const std::vector<Walked> born = ReadWalk(Folder(), "BORN");
    const Walked& last = born.back();
    // The eight digits of the last date in the walk, starting at the fourth character of its key
    // text.
    const std::string day = last.Rest.substr(3, 8);
    // Several records can share this date. The expected record is the first walk entry with the
    // same key text, because seek stops at the first of equal keys.
    EXPECT_EQ(seek("BORN", day),
              "found=true recno=" +
                  std::to_string(std::find_if(born.begin(), born.end(),
                                              [&](const Walked& w) { return w.Rest == last.Rest; })
                                     ->Record) +
                  "\n");
    // An empty key seeks the blank date, which the test expects at the start of the walk.
    EXPECT_EQ(seek("BORN", ""), "found=true recno=" + std::to_string(born[0].Record) + "\n")
        << "the blank date";
}

// seek --keys answers every line of the file as a seek of that one key would, in one
// process: found keys, a prefix, keys not found (between two keys and past the end),
// the empty key and a line ending in CR, with and without --soft; the seeks are in no
// particular order, so a lookup that leans on the previous one shows.
TEST_P(TarnisIndex, SeekKeysAnswersEachLineAsASingleSeek) {
    const auto [name, record] = AsciiName(Folder());
    ASSERT_FALSE(name.empty());
    const std::vector<std::string> keys = {
        name + "~", name, "", "\xC3\xBF\xC3\xBF\xC3\xBF", name.substr(0, name.size() - 1),
        "A",        name};
    test::TempDir dir;
    std::string file;
    for (const std::string& key : keys)
        file += key + "\n";
    // This CR-ended line is not in keys, so it is never run as a single seek. Its answer is
    // checked directly as lines[7].
    file += name + "\r\n";
    test::WriteFileBytes(dir.File("keys.txt"), file);
    const std::vector<std::string> common = {"--index", Index(),      "--tag",
                                             "NAME",    "--codepage", "latin1"};
    for (const bool soft : {false, true}) {
        SCOPED_TRACE(soft ? "--soft" : "exact");
        std::vector<std::string> batch = {"seek", Table(), "--keys", dir.File("keys.txt")};
        batch.insert(batch.end(), common.begin(), common.end());
        if (soft) batch.push_back("--soft");
        const ToolRun r = Tarnis(batch);
        ASSERT_EQ(r.Status, 0) << r.Err;
        const std::vector<std::string> lines = Lines(r.Out);
        // There is one output line per key line, in input order. The CR-ended line makes the
        // eighth.
        ASSERT_EQ(lines.size(), keys.size() + 1);
        for (size_t i = 0; i < keys.size(); ++i) {
            std::vector<std::string> single = {"seek", Table(), keys[i]};
            single.insert(single.end(), common.begin(), common.end());
            if (soft) single.push_back("--soft");
            const ToolRun one = Tarnis(single);
            ASSERT_EQ(one.Status, 0) << one.Err;
            EXPECT_EQ(lines[i] + "\n", one.Out) << "key \"" << keys[i] << '"';
        }
        const std::string found = "found=true recno=" + std::to_string(record);
        EXPECT_EQ(lines[1], found);
        EXPECT_EQ(lines[4], found) << "a prefix";
        EXPECT_EQ(lines[6], found);
        EXPECT_EQ(lines[7], found) << "the line ending in CR";
        EXPECT_EQ(lines[3], "found=false recno=0") << "past the end";
        // An exact seek between two keys finds nothing. A soft seek reports the next key, so its
        // line differs from the not-found line.
        EXPECT_EQ(lines[0] == "found=false recno=0", !soft) << "between two keys";
    }
}

// A key that the tag's type cannot take stops the batch with the line it is on.
TEST_P(TarnisIndex, SeekKeysNamesTheLineOfAnInvalidKey) {
    test::TempDir dir;
    test::WriteFileBytes(dir.File("keys.txt"), "12.5\nnot a number\n");
    const ToolRun r = Tarnis(
        {"seek", Table(), "--index", Index(), "--tag", "AMOUNT", "--keys", dir.File("keys.txt")});
    // An invalid key is a usage error (status 2). The message names the keys file and its line
    // number.
    EXPECT_EQ(r.Status, 2);
    EXPECT_NE(r.Err.find("keys.txt line 2: invalid number: not a number"), std::string::npos)
        << r.Err;
    EXPECT_EQ(Lines(r.Out).size(), 1u) << "the line before it was answered";
    const ToolRun missing = Tarnis(
        {"seek", Table(), "--index", Index(), "--tag", "NAME", "--keys", dir.File("none.txt")});
    // A keys file that does not exist also gives status 2, before any key is answered.
    EXPECT_EQ(missing.Status, 2);
    EXPECT_TRUE(missing.Out.empty());
}

// The other program's UNAME tag holds UPPER(NAME) with a-z changed only (the table
// names no code page): check accepts every key as it is, and records imported with
// accented names get keys the same way, so check keeps passing.
TEST_P(TarnisIndex, TheOtherProgramsUnameTagChecksBeforeAndAfterImports) {
    test::TempDir dir;
    const std::string table = test::CopyDataFile(Folder() + "/test_cdx.dbf", dir.Path());
    test::CopyDataFile(Folder() + "/test_cdx.fpt", dir.Path());
    const std::string index = test::CopyDataFile(Folder() + "/test_cdx.cdx", dir.Path());
    const ToolRun before = Tarnis({"check", table, "--index", index});
    EXPECT_EQ(before.Status, 0) << before.Out << before.Err;

    // These names contain bytes outside a-z. The tag's keys for them must come out the way the
    // other program builds them, or the check below fails.
    test::WriteFileBytes(dir.File("new.jsonl"),
                         "{\"NAME\":\"\xC3\xA9mile \xC3\xA7\xC3\xA0\"}\n" // émile çà
                         "{\"NAME\":\"\xC3\x89MILE\"}\n"                  // ÉMILE
                         "{\"NAME\":\"z\xC3\xBCrich\"}\n");               // zürich
    const ToolRun imported = Tarnis({"import", table, "--index", index, dir.File("new.jsonl")});
    ASSERT_EQ(imported.Status, 0) << imported.Out << imported.Err;
    const ToolRun after = Tarnis({"check", table, "--index", index});
    EXPECT_EQ(after.Status, 0) << after.Out << after.Err;
    // é (0x82 in code page 850) keeps its byte in the key: it comes after every
    // ASCII capital, and É (0x90) after it.
    const ToolRun list = Tarnis({"list", table, "--index", index, "--tag", "UNAME", "--json"});
    ASSERT_EQ(list.Status, 0) << list.Err;
    const std::vector<std::string> lines = Lines(list.Out);
    // Returns the index of the first line whose NAME starts with name, or lines.size() when no
    // line does.
    const auto position = [&](const std::string& name) {
        return std::find_if(lines.begin(), lines.end(),
                            [&](const std::string& line) {
                                return line.find("\"NAME\":\"" + name) != std::string::npos;
                            }) -
               lines.begin();
    };
    EXPECT_LT(position("z\xC3\xBCrich"), position("\xC3\xA9mile"));
    EXPECT_LT(position("\xC3\xA9mile"), position("\xC3\x89MILE"));
    // Ensures ÉMILE was listed at all, because a missing name would give position lines.size().
    EXPECT_LT(position("\xC3\x89MILE"), static_cast<long>(lines.size()));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, TarnisIndex, ::testing::Values("cdx-fpt", "vfp-cdx"),
                         [](const auto& info) {
                             std::string name = info.param;
                             // Test names may not contain '-', so "cdx-fpt" becomes "cdx_fpt".
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST(TarnisIndexErrors, MessagesAndStatuses) {
    const std::string table = test::DataFile("cdx-fpt/test_cdx.dbf");
    const std::string index = test::DataFile("cdx-fpt/test_cdx.cdx");
    // Each of these calls is wrong in its arguments: a --tag with --no-production and no --index,
    // a seek without --tag, a key that does not fit the tag's type, or an .idx file. Each must
    // fail with status 2 and print the usage text.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"list", table, "--tag", "NAME", "--no-production"},
             {"seek", table, "--tag", "NAME", "X", "--no-production"},
             {"seek", table, "--index", index, "X"},
             {"seek", table, "--index", index, "--tag", "AMOUNT", "twelve"},
             {"seek", table, "--index", index, "--tag", "BORN", "1.1.2000"},
             {"info", table, "--index", test::DataFile("cdx-fpt/test_cdx.idx")}}) {
        const ToolRun r = Tarnis(args);
        EXPECT_EQ(r.Status, 2) << testing::PrintToString(args);
        EXPECT_NE(r.Err.find("usage: tarnis"), std::string::npos);
    }
    // A tag name that does not exist is an error at run time (status 1), not a usage error.
    const ToolRun tag = Tarnis({"list", table, "--index", index, "--tag", "NOPE"});
    EXPECT_EQ(tag.Status, 1);
    EXPECT_EQ(tag.Err, "Cannot find index tag NOPE\n");

    test::TempDir dir;
    const ToolRun missing = Tarnis({"info", table, "--index", dir.File("NONE.CDX")});
    EXPECT_EQ(missing.Status, 1);
    EXPECT_EQ(missing.Err, "File not found - " + dir.File("NONE.CDX") + "\n");

    // A node that points outside the file.
    std::string bytes = test::ReadFileBytes(index);
    // The same single-byte change as in the handler test. It is noticed only once the NAME tag is
    // walked, and the message tells how to rebuild the file.
    bytes[3584 + 12 + 20 + 4] = 0x7F;
    test::WriteFileBytes(dir.File("bad.cdx"), bytes);
    const ToolRun damaged =
        Tarnis({"list", table, "--index", dir.File("bad.cdx"), "--tag", "NAME"});
    EXPECT_EQ(damaged.Status, 1);
    EXPECT_EQ(damaged.Err, "Tarnis Error 2112.\n " + dir.File("bad.cdx") +
                               ">-7\ntarnis: the index file " + dir.File("bad.cdx") +
                               " is damaged; `tarnis reindex " + table + " --index " +
                               dir.File("bad.cdx") + "` rebuilds it\n");
    // A damaged header: the file is reported as damaged when opened.
    bytes = test::ReadFileBytes(index);
    // This byte change is in the tag headers, so the file fails when info opens it. The message
    // says to delete the file and build its tags again, not to run reindex.
    bytes[1536 + 12] = static_cast<char>(0xF1);
    test::WriteFileBytes(dir.File("header.cdx"), bytes);
    const ToolRun header = Tarnis({"info", table, "--index", dir.File("header.cdx")});
    EXPECT_EQ(header.Status, 1);
    EXPECT_EQ(header.Err, "Tarnis Error 2112.\n " + dir.File("header.cdx") +
                              ">-7\ntarnis: the tag headers of the index file " +
                              dir.File("header.cdx") +
                              " cannot be read; delete it and build its tags again with "
                              "`tarnis index`\n");
}

} // namespace
} // namespace tarnis
