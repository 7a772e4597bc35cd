// The alias list and the table directory: "tarnis.cfg" in a test configuration
// directory, directory paths that become their own aliases, "Default Directory",
// and index files given with their own directory.
#include "dataset_fixture.h"

#include "dataset/alias_list.h"
#include "platform/code_page.h"
#include "platform/system_dirs.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tarnis::test {
namespace {

// Points the configuration directory at a temporary one for a test, and back.
class TAliasFile {
public:
    explicit TAliasFile(const std::string& Contents) {
        WriteFileBytes(dir_.File("tarnis.cfg"), Contents);
        SetConfigurationDirectory(dir_.Path());
        LoadAliasList();
    }
    // The TempDir member is built before the constructor body runs and outlives the destructor
    // body. The configuration directory therefore points back to the default before the temporary
    // one is deleted, and the list is reread each time.
    ~TAliasFile() {
        SetConfigurationDirectory("");
        LoadAliasList();
    }

private:
    TempDir dir_;
};

// Only the [alias] section counts, and its name matches in any case. Keys and values are trimmed
// and upper-cased. An empty value or a line without '=' is skipped, and a key repeated in another
// case keeps its first value. A value is cut to 1023 characters: the slash plus 1022 d's. The
// built-in "Default Directory" comes first.
TEST(AliasList, ReadsTheAliasSectionOfTheConfigurationFile) {
    const std::string longValue(1500, 'd');
    TAliasFile file("; the catalogue's aliases\n"
                    "[Other]\nSTRAY=/nowhere\n"
                    "[alias]\n"
                    "Games = /some/dir \n"
                    "empty=\n"
                    "twice=/first\n"
                    "TWICE=/second\n"
                    "long=/" +
                    longValue +
                    "\n"
                    "no equals sign\n"
                    "[Next]\nLATE=/late\n");
    const std::vector<std::string> expected = {"Default Directory", "GAMES=/SOME/DIR",
                                               "TWICE=/FIRST",
                                               "LONG=/" + AnsiUpperCase(longValue.substr(0, 1022))};
    EXPECT_EQ(AliasList(), expected);
    std::string directory;
    EXPECT_TRUE(FindAlias("games", directory));
    EXPECT_EQ(directory, "/SOME/DIR");
    EXPECT_FALSE(FindAlias("Default Directory", directory)) << "the built-in entry names no alias";
    // An alias resolves to its directory with a separator added. A path that is no alias keeps its
    // own text, also with the separator, and an empty name stays empty.
    EXPECT_EQ(ResolveDatabaseDirectory("Games"), "/SOME/DIR/");
    EXPECT_EQ(ResolveDatabaseDirectory("/plain/path"), "/plain/path/");
    EXPECT_EQ(ResolveDatabaseDirectory(""), "") << "the working directory";
}

TEST(AliasList, WithoutAFileOnlyTheBuiltInEntryExists) {
    TAliasFile file("");
    // The file TAliasFile wrote is deleted and the list is read again, so this checks a load
    // without the file.
    std::filesystem::remove(ConfigurationDirectory() + "tarnis.cfg");
    LoadAliasList();
    EXPECT_EQ(AliasList(), std::vector<std::string>{"Default Directory"});
}

TEST(AliasList, DefaultDirectoryIsTheExecutablesDirectory) {
    TAliasFile file("");
    // The executable's directory via the Linux /proc link, with the trailing separator that
    // ResolveDatabaseDirectory adds.
    const std::string exe =
        std::filesystem::canonical("/proc/self/exe").parent_path().string() + "/";
    EXPECT_EQ(ResolveDatabaseDirectory("Default Directory"), exe);
    EXPECT_EQ(ResolveDatabaseDirectory("DEFAULT directory"), exe);
    TTarnisDataSet d;
    d.SetDatabaseName("default DIRECTORY");
    EXPECT_EQ(d.DatabaseName(), "default DIRECTORY") << "kept as given, no alias made";
    EXPECT_EQ(AliasList().size(), 1u);
}

TEST(AliasList, ADataSetOpensItsTableThroughAnAlias) {
    TRaderaCopy copy;
    // The alias is written in upper case and asked for as "Games", so the lookup ignores case.
    TAliasFile file("[Alias]\nGAMES=" + copy.Dir() + "\n");
    TTarnisDataSet d;
    d.SetDatabaseName("Games");
    d.SetTableName("radera");
    d.Open();
    EXPECT_EQ(d.FieldByName("TITLE").AsString().empty(), false);
    EXPECT_EQ(d.RecordCount(), 39);
}

TEST(AliasList, ADirectoryGivenAsDatabaseNameBecomesItsOwnAlias) {
    TRaderaCopy copy;
    TAliasFile file("");
    const std::string upper = AnsiUpperCase(copy.Dir());
    TTarnisDataSet first;
    first.SetDatabaseName(copy.Dir() + "/");
    // A directory that is no alias is stored upper-cased without its trailing separator, and it is
    // listed as NAME=NAME.
    EXPECT_EQ(first.DatabaseName(), upper) << "upper case, without the trailing separator";
    EXPECT_EQ(AliasList(), (std::vector<std::string>{"Default Directory", upper + "=" + upper}));
    first.SetDatabaseName(copy.Dir() + "/");
    EXPECT_EQ(AliasList().size(), 2u) << "an alias is added once";
    TTarnisDataSet second;
    second.SetDatabaseName(upper);
    second.SetTableName("RADERA.DBF");
    second.Open();
    EXPECT_EQ(second.RecordCount(), 39);
}

TEST(AliasList, AnIndexFileWithItsOwnDirectoryIsOpenedThere) {
    TRaderaCopy copy;
    TempDir other;
    // The index moves out of the table's directory, so only the full path given to SetIndexFiles
    // can find it.
    std::filesystem::rename(copy.Index(), other.File("RADERA.CDX"));
    TTarnisDataSet d;
    d.SetDatabaseName(copy.Dir());
    d.SetTableName("RADERA");
    d.SetIndexFiles({other.File("RADERA.CDX")});
    d.SetIndexName("TITLE");
    d.Open();
    EXPECT_EQ(d.FieldByName("TITLE").AsString(), "Adibou : Je lis, je calcule");
    d.Close();
    try {
        // A bare name is looked up in the upper-cased database directory, where the index no
        // longer is, and SetIndexFiles itself raises the error.
        d.SetIndexFiles({"RADERA.CDX"});
        FAIL();
    } catch (const std::exception& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Cannot find file " + AnsiUpperCase(copy.Dir()) + "/RADERA.CDX");
    }
}

} // namespace
} // namespace tarnis::test
