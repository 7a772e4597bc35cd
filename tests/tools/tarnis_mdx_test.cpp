// The tool on multiple index files: the dBase IV fixture's production MDX opened
// with its table, checked, searched, kept current by pack and import, rebuilt by
// reindex; tags added with index (FOR, unique, descending) and removed with deltag.
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

namespace tarnis {
namespace {

using test::Tarnis;
using test::ToolRun;

struct MdxCopy {
    test::TempDir dir;
    std::string table = dir.File("TEST_MDX.DBF");
    std::string index = dir.File("TEST_MDX.MDX");
    MdxCopy() {
        test::CopyDataFile("mdx-dbt4/TEST_MDX.DBF", dir.Path());
        test::CopyDataFile("mdx-dbt4/TEST_MDX.DBT", dir.Path());
        test::CopyDataFile("mdx-dbt4/TEST_MDX.MDX", dir.Path());
    }
};

void ExpectChecked(const std::string& table, const std::string& step) {
    const ToolRun check = Tarnis({"check", table});
    EXPECT_EQ(check.Status, 0) << step << "\n" << check.Out << check.Err;
}

TEST(TarnisMdx, TheProductionMdxIsOpenedWithItsTableAndChecksClean) {
    MdxCopy copy;
    // All nine tags, UNAME included (its keys upper-case a-z only, as the table's
    // language driver says).
    ExpectChecked(copy.table, "fixture");
    const ToolRun info = Tarnis({"info", copy.table});
    ASSERT_EQ(info.Status, 0) << info.Err;
    for (const char* tag :
         {"NAME", "UNAME", "AMOUNT", "BORN", "CITYACT", "QTYDESC", "QTYU", "AMTDESC", "NAMEU"})
        EXPECT_NE(info.Out.find(tag), std::string::npos) << tag << "\n" << info.Out;
    EXPECT_EQ(Tarnis({"seek", copy.table, "--tag", "NAME", "Same"}).Out, "found=true recno=17\n");
    EXPECT_EQ(Tarnis({"seek", copy.table, "--tag", "AMOUNT", "0.05"}).Out, "found=true recno=5\n");
    EXPECT_EQ(Tarnis({"seek", copy.table, "--tag", "BORN", "20000229"}).Out,
              "found=true recno=14\n");
}

TEST(TarnisMdx, WritingCommandsKeepTheProductionMdxCurrent) {
    {
        MdxCopy copy;
        const ToolRun pack = Tarnis({"pack", copy.table});
        ASSERT_EQ(pack.Status, 0) << pack.Err;
        EXPECT_EQ(pack.Err, "9 records removed, 291 kept\n");
        ExpectChecked(copy.table, "pack");
    }
    {
        MdxCopy copy;
        test::WriteFileBytes(copy.dir.File("in.jsonl"),
                             "{\"NAME\":\"Zz new\",\"CITY\":\"Oslo\",\"AMOUNT\":-0.5,\"QTY\":2,"
                             "\"BORN\":\"20200101\",\"ACTIVE\":true}\n");
        const ToolRun import = Tarnis({"import", copy.table, copy.dir.File("in.jsonl")});
        ASSERT_EQ(import.Status, 0) << import.Err;
        ExpectChecked(copy.table, "import");
        EXPECT_EQ(Tarnis({"seek", copy.table, "--tag", "NAME", "Zz new"}).Out,
                  "found=true recno=301\n");
        const ToolRun reindex = Tarnis({"reindex", copy.table});
        ASSERT_EQ(reindex.Status, 0) << reindex.Err;
        EXPECT_NE(reindex.Out.find("NAMEU: 253 keys"), std::string::npos) << reindex.Out;
        ExpectChecked(copy.table, "reindex");
    }
}

TEST(TarnisMdx, IndexAddsTagsWithTheirOptionsAndDeltagRemovesThem) {
    MdxCopy copy;
    const ToolRun added = Tarnis({"index", copy.table, copy.index, "CITYQ", "CITY+STR(QTY,5)",
                                  "--for", "QTY > 0", "--unique", "--descending"});
    ASSERT_EQ(added.Status, 0) << added.Err;
    ExpectChecked(copy.table, "index");
    const ToolRun list = Tarnis({"list", copy.table, "--tag", "CITYQ", "--deleted"});
    ASSERT_EQ(list.Status, 0) << list.Err;
    EXPECT_FALSE(list.Out.empty());
    // A second file made by the tool, and a name beyond its table's tags.
    const std::string other = copy.dir.File("OTHER.MDX");
    ASSERT_EQ(Tarnis({"index", copy.table, other, "BORNDESC", "BORN", "--descending"}).Status, 0);
    EXPECT_EQ(Tarnis({"check", copy.table, "--index", other}).Status, 0);

    const ToolRun deleted = Tarnis({"deltag", copy.table, copy.index, "UNAME"});
    ASSERT_EQ(deleted.Status, 0) << deleted.Err;
    const ToolRun info = Tarnis({"info", copy.table});
    EXPECT_EQ(info.Out.find("UNAME"), std::string::npos) << info.Out;
    EXPECT_NE(info.Out.find("CITYQ"), std::string::npos) << info.Out;
    ExpectChecked(copy.table, "deltag");
    // A missing MDX file is the engine's "File not found", not a usage error.
    const ToolRun missing = Tarnis({"deltag", copy.table, copy.dir.File("NONE.MDX"), "NAME"});
    EXPECT_EQ(missing.Status, 1);
    EXPECT_NE(missing.Err.find("File not found"), std::string::npos) << missing.Err;
}

} // namespace
} // namespace tarnis
