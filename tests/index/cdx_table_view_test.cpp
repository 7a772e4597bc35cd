// The index reads its table without moving it: building a tag, rebuilding the file
// and checking a tag against the table leave the table on its record, with an
// image that has not been written yet still as it was edited.
#include "cdx_test_support.h"

#include "engine/index/tree_checker.h"
#include "engine/table/table_create.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>

namespace tarnis {
namespace {

struct IndexWork {
    const char* Name;
    std::function<void(TVobjCDXFile&)> Run;
};

class CdxTableViewTest : public ::testing::TestWithParam<IndexWork> {};

TEST_P(CdxTableViewTest, TheTableKeepsItsRecordAndItsUnwrittenImage) {
    test::TempDir dir;
    const std::string tablePath = dir.File("T.DBF");
    CreateTableFile(tablePath, 0x03, {{"NAME", 'C', 10}, {"NUM", 'N', 5}});
    test::IndexedTable table(tablePath, true, false);
    for (int i = 1; i <= 5; ++i) {
        table.BlankRecord();
        table.PutText("NAME", "N" + std::to_string(i));
        table.PutNumber("NUM", i);
        table.AppendRecord();
    }
    TVobjCDXFile cdx(&table, dir.File("T.CDX"), true, false, true, true);
    ASSERT_TRUE(cdx.Valid);
    table.Indexes = {&cdx};
    ASSERT_TRUE(cdx.CreateTag("NAME", "NAME+STR(RECNO())", "NUM > 1", true, false));

    table.GoToRecord(2);
    table.PutText("NAME", "EDITED");
    GetParam().Run(cdx);

    EXPECT_EQ(table.RecNo, 2);
    EXPECT_EQ(table.GetText("NAME"), "EDITED");
    EXPECT_EQ(table.GetNumber("NUM"), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Work, CdxTableViewTest,
    ::testing::Values(IndexWork{"CreateTag",
                                [](TVobjCDXFile& cdx) {
                                    ASSERT_TRUE(cdx.CreateTag("NUM", "NUM", "", true, false));
                                }},
                      IndexWork{"RebuildAll", [](TVobjCDXFile& cdx) { cdx.RebuildAll(); }},
                      IndexWork{"CheckAgainstTable",
                                [](TVobjCDXFile& cdx) {
                                    const TVobjIndexCheck check(*cdx.Tags.front(), true);
                                    EXPECT_TRUE(check.Ok()) << check.Report();
                                }}),
    [](const ::testing::TestParamInfo<IndexWork>& info) { return info.param.Name; });

} // namespace
} // namespace tarnis
