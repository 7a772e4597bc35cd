// A category dataset as master of the catalogue, and Pack and Reindex through the
// dataset, on copies of data/.
#include "dataset_fixture.h"
#include "tool_runner.h"

#include "platform/db/database_error.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tarnis::test {
namespace {

// data/ copied whole.
class TDataCopy {
public:
    // Copies every file of data/ into a fresh temporary directory, so each test changes only its
    // own copy.
    TDataCopy() {
        for (const auto& entry :
             std::filesystem::directory_iterator(std::string(TARNIS_SOURCE_DIR) + "/data"))
            std::filesystem::copy_file(entry.path(), dir_.File(entry.path().filename().string()));
    }
    const std::string& Dir() const { return dir_.Path(); }
    std::string File(const std::string& Name) const { return dir_.File(Name); }

private:
    TempDir dir_;
};

// Sets up exclusive access to Table.DBF with its own Table.CDX and selects tag Tag, without
// opening the dataset.
void Configure(TTarnisDataSet& D, const TDataCopy& Copy, const std::string& Table,
               const std::string& Tag) {
    D.SetDatabaseName(Copy.Dir());
    D.SetTableName(Table + ".DBF");
    D.Exclusive = true;
    D.SetIndexFiles({Table + ".CDX"});
    D.SetIndexName(Tag);
}

// The catalogue records of one category as the tool lists them in TITLE order.
std::vector<TListedRecord> ToolCategory(const TDataCopy& Copy, const std::string& Utf8) {
    // The tool filters by the category text in UTF-8 and lists the records in CATEGORY tag order.
    return ToolListArgs({Copy.File("RADERA.DBF"), "--index", Copy.File("RADERA.CDX"), "--tag",
                         "CATEGORY", "--filter", "CATEGORY = '" + Utf8 + "'"});
}

// Titles are decoded from CP1252 to UTF-8 so they compare with the tool's listing.
std::vector<TListedRecord> Walk(TTarnisDataSet& D) {
    std::vector<TListedRecord> records;
    for (D.First(); !D.Eof(); D.Next())
        records.push_back(
            {D.RecNo(), DecodeToUtf8(D.FieldByName("TITLE").AsString(), TCodePage::CP1252)});
    return records;
}

TEST(MasterDetail, DetailFollowsTheMastersCategory) {
    TDataCopy copy;
    const std::vector<std::string> categories = {"Action",    "Aventure", "Jeu de rôle",
                                                 "Stratégie", "Tir",      "Survival horror"};
    std::vector<std::vector<TListedRecord>> expected;
    for (const std::string& category : categories)
        expected.push_back(ToolCategory(copy, category));
    // The number of records the tool lists with no index and no filter.
    const size_t all = ToolListArgs({copy.File("RADERA.DBF")}).size();

    TTarnisDataSet master, detail;
    Configure(master, copy, "CATEGORY", "CATEGORY");
    Configure(detail, copy, "RADERA", "CATEGORY");
    TDataSource masterSource;
    masterSource.SetDataSet(&master);
    master.Open();
    // The link is set after the master opens and before the detail opens.
    detail.SetMasterSource(&masterSource);
    detail.SetMasterFields("CATEGORY");
    detail.Open();
    // Opening takes the master's current category at once.
    EXPECT_EQ(Walk(detail), expected[0]);
    for (size_t i = 0; i < categories.size(); ++i) {
        SCOPED_TRACE(categories[i]);
        // Locating a category on the master narrows the detail to that category.
        ASSERT_TRUE(master.Locate("CATEGORY", Ansi(categories[i]), 0));
        EXPECT_EQ(Walk(detail), expected[i]);
    }
    // Moving the master by navigation: the next category's records.
    master.Locate("CATEGORY", "Action", 0);
    // Next after Action reaches the second category of the list, so the detail shows expected[1].
    master.Next();
    EXPECT_EQ(Walk(detail), expected[1]);
    // Changing the detail's order keeps the master's range.
    master.Locate("CATEGORY", "Action", 0);
    // Selecting the detail's tag again keeps the master's range.
    detail.SetIndexName("CATEGORY");
    EXPECT_EQ(Walk(detail), expected[0]);

    // Disabling the source shows every record, and enabling it brings the range back.
    masterSource.SetEnabled(false);
    EXPECT_EQ(Walk(detail).size(), all) << "a disabled link shows every record";
    masterSource.SetEnabled(true);
    EXPECT_EQ(Walk(detail), expected[0]);
    // Removing the master source altogether also shows every record.
    detail.SetMasterSource(nullptr);
    EXPECT_EQ(Walk(detail).size(), all);
}

TEST(MasterDetail, CircularLinkRefused) {
    TDataCopy copy;
    TTarnisDataSet a, b;
    Configure(a, copy, "CATEGORY", "CATEGORY");
    Configure(b, copy, "RADERA", "CATEGORY");
    TDataSource sourceA, sourceB;
    sourceA.SetDataSet(&a);
    sourceB.SetDataSet(&b);
    // b follows a. a then tries to follow b, a loop of two, and itself, a loop of one.
    b.SetMasterSource(&sourceA);
    for (auto [dataSet, source] : {std::pair{&a, &sourceB}, std::pair{&a, &sourceA}}) {
        try {
            dataSet->SetMasterSource(source);
            ADD_FAILURE() << "a circular link was taken";
        } catch (const EDatabaseError& error) {
            EXPECT_STREQ(error.what(), "Circular datalinks are not allowed");
        }
    }
    // Both refusals leave a without a master.
    EXPECT_EQ(a.MasterSource(), nullptr);
}

struct MaintenanceCase {
    const char* Name;
    bool DeleteFirst; // delete two records through the dataset before
    bool Pack;
};

// Pack and Reindex through the dataset: the tool's check passes, the records are
// those the tool listed (less the packed ones), and the dataset works afterwards.
TEST(DataSetMaintenance, PackAndReindexLeaveConsistentFiles) {
    const MaintenanceCase cases[] = {
        {"pack without deleted records", false, true},
        {"pack after deleting", true, true},
        {"reindex", false, false},
        {"reindex after deleting", true, false},
    };
    for (const MaintenanceCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case runs on its own fresh copy.
        TRaderaCopy copy;
        const std::string before = copy.Snapshot();
        const size_t visible = ToolList(copy.Table(), copy.Index(), "TITLE").size();
        // visible counts the records listed in TITLE order, while stored lists with --deleted and
        // so also counts records marked deleted.
        const size_t stored = ToolListArgs({copy.Table(), "--deleted"}).size();
        std::vector<std::string> statuses;
        {
            TRaderaDataSet d(copy, "TITLE");
            // Progress arrives as three numbers, and the first two are recorded.
            d.DataSet.OnStatus = [&](int32_t a, int32_t b, int32_t) {
                statuses.push_back(std::to_string(a) + "," + std::to_string(b));
            };
            if (c.DeleteFirst) {
                // Two Delete calls remove two records, as the later counts expect.
                d.DataSet.Delete();
                d.DataSet.Delete();
            }
            if (c.Pack)
                d.DataSet.Pack();
            else
                d.DataSet.Reindex();
            d.DataSet.First();
            const size_t expected = visible - (c.DeleteFirst ? 2 : 0);
            EXPECT_EQ(d.WalkForward().size(), expected);
            // An edit after the maintenance shows the dataset can still write.
            d.DataSet.Edit();
            d.DataSet.FieldByName("PLAYERS").SetAsString("1-4");
            d.DataSet.Post();
        }
        // The dataset is gone by here, so the tool reads closed files.
        if (c.Pack) {
            EXPECT_FALSE(statuses.empty()) << "pack reports progress";
            const size_t left = ToolListArgs({copy.Table(), "--deleted"}).size();
            // After a pack, a listing with --deleted finds only the live records.
            EXPECT_EQ(left, c.DeleteFirst ? visible - 2 : visible);
            EXPECT_LT(left, stored) << "the record marked deleted in data/ is gone";
        }
        std::string report;
        // The tool's check of table and index must return 0, and its report is printed on failure.
        EXPECT_EQ(ToolCheck(copy.Table(), copy.Index(), report), 0) << report;
        const std::vector<TListedRecord> order = ToolList(copy.Table(), copy.Index(), "TITLE");
        EXPECT_EQ(order.size(), visible - (c.DeleteFirst ? 2 : 0));
        // The files have changed in every case.
        EXPECT_FALSE(copy.Snapshot() == before);
    }
}

TEST(DataSetMaintenance, PackOfASharedTableFails) {
    TRaderaCopy copy;
    TRaderaDataSet d(copy, "TITLE");
    d.DataSet.Close();
    // Opened without exclusive access, the table refuses Pack, and every record remains.
    d.DataSet.Exclusive = false;
    d.DataSet.Open();
    EXPECT_ANY_THROW(d.DataSet.Pack());
    d.DataSet.First();
    EXPECT_EQ(d.WalkForward().size(), 38u);
}

} // namespace
} // namespace tarnis::test
