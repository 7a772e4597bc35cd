// The dataset's approximate record position (what a grid's scroll bar shows and
// moves to) on a generated table of 10 000 records: KEY holds 0 .. 9999 as five
// digits in shuffled physical order, so a record's place in the KEY order is known
// from its value. Tags UP (ascending) and DOWN (descending) order it; the records
// with keys 4 900 to 5 100 are marked deleted in the file.
#include "dataset/tarnis_data_set.h"
#include "engine/handler/table_handler.h"
#include "engine/index/cdx/cdx_file.h"
#include "engine/table/table_create.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace tarnis {
namespace {

constexpr int32_t Records = 10000;
// A place is approximate: within a node's share of the true one. The builders fill
// the nodes evenly, so one per cent is ample on this table.
constexpr double Tolerance = 0.01;

bool DeletedKey(int32_t Key) {
    return Key >= 4900 && Key <= 5100;
}

class RecordPositionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir;
        const std::string table = dir_->File("KEYS.DBF");
        CreateTableFile(table, 0xF5, {{"KEY", 'C', 5}});
        std::vector<int32_t> keys(Records);
        std::iota(keys.begin(), keys.end(), 0);
        std::shuffle(keys.begin(), keys.end(), std::mt19937(11));
        {
            TVO_dBHandler t(table, true, false);
            for (const int32_t key : keys) {
                char text[8];
                std::snprintf(text, sizeof text, "%05d", key);
                t.BlankRecord();
                t.PutTextN(1, text);
                t.AppendRecord();
                if (DeletedKey(key)) t.DeleteRecord();
            }
        }
        TVO_dBHandler t(table, true, false);
        TVobjCDXFile file(&t, dir_->File("KEYS.CDX"), true, false, true, true);
        file.CreateTag("UP", "KEY", "", true, false);
        file.CreateTag("DOWN", "KEY", "", false, false);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    void Open(const std::string& Tag) {
        data_.SetDatabaseName(dir_->Path());
        data_.SetTableName("KEYS");
        data_.SetIndexFiles({"KEYS.CDX"});
        data_.SetIndexName(Tag);
        data_.Open();
    }
    int32_t Key() { return std::stoi(data_.FieldByName("KEY").AsString()); }
    // The current record's true place in the tag's order.
    double TruePlace(bool Descending) {
        const double place = static_cast<double>(Key()) / (Records - 1);
        return Descending ? 1.0 - place : place;
    }

    static test::TempDir* dir_;
    TTarnisDataSet data_;
};

test::TempDir* RecordPositionTest::dir_ = nullptr;

struct TOrder {
    const char* Tag;
    bool Descending;
};

TEST_F(RecordPositionTest, FollowsTheKeyThroughTheTreeInBothDirections) {
    for (const TOrder order : {TOrder{"UP", false}, TOrder{"DOWN", true}}) {
        SCOPED_TRACE(order.Tag);
        Open(order.Tag);
        data_.First();
        EXPECT_NEAR(data_.GetRecordPosition(), 0.0, 1e-9);
        data_.Last();
        EXPECT_NEAR(data_.GetRecordPosition(), 1.0, 1e-9);
        for (const char* key : {"01234", "05201", "09876"}) {
            ASSERT_TRUE(data_.Locate("KEY", key, 0));
            EXPECT_NEAR(data_.GetRecordPosition(), TruePlace(order.Descending), Tolerance) << key;
        }
        // Measuring leaves the current record as it was, and the next fetch follows it.
        ASSERT_TRUE(data_.Locate("KEY", "02000", 0));
        data_.GetRecordPosition();
        data_.Next();
        EXPECT_EQ(Key(), order.Descending ? 1999 : 2001);
        data_.Close();
    }
}

TEST_F(RecordPositionTest, MovingToAFractionLandsNearItsKey) {
    for (const TOrder order : {TOrder{"UP", false}, TOrder{"DOWN", true}}) {
        SCOPED_TRACE(order.Tag);
        Open(order.Tag);
        for (const double fraction : {0.1, 0.25, 0.45, 0.75, 0.9}) {
            data_.SetRecordPosition(fraction);
            EXPECT_NEAR(TruePlace(order.Descending), fraction, Tolerance) << fraction;
            EXPECT_NEAR(data_.GetRecordPosition(), fraction, Tolerance) << fraction;
            // The window of buffers holds the records around it, in order.
            data_.Next();
            const int32_t after = Key();
            data_.Prior();
            data_.Prior();
            const int32_t before = Key();
            EXPECT_EQ(std::abs(after - before), 2) << fraction;
        }
        data_.SetRecordPosition(0.0);
        EXPECT_TRUE(data_.Bof());
        data_.SetRecordPosition(1.0);
        EXPECT_TRUE(data_.Eof());
        data_.Close();
    }
}

// Without a tag the place is the record number's among the records.
TEST_F(RecordPositionTest, WithoutATagFollowsTheRecordNumber) {
    Open("");
    data_.SetUseDeleted(true);
    for (const int32_t record : {1, 2500, 7000, Records}) {
        data_.SetRecNo(record);
        EXPECT_NEAR(data_.GetRecordPosition(), (record - 1.0) / (Records - 1), 1e-9) << record;
    }
    data_.SetRecordPosition(0.3);
    EXPECT_NEAR(data_.RecNo(), 1 + 0.3 * (Records - 1), 1.0);
    data_.Close();
}

// A place on a record navigation passes over (deleted, filtered out) gives way to
// the next record shown.
TEST_F(RecordPositionTest, LandsOnTheNearestRecordShown) {
    Open("UP");
    // The middle of the order lies among the deleted keys: the next key shown.
    data_.SetRecordPosition(0.5);
    EXPECT_EQ(Key(), 5101);
    data_.Prior();
    EXPECT_EQ(Key(), 4899);

    data_.SetFilter("KEY >= '07000'");
    data_.SetFiltered(true);
    data_.SetRecordPosition(0.5);
    EXPECT_EQ(Key(), 7000);
    // Past the last record shown: the last one.
    data_.SetFilter("KEY <= '03000'");
    data_.SetRecordPosition(0.5);
    EXPECT_EQ(Key(), 3000);
    data_.Close();
}

// A table without records has no place, and moving does nothing.
TEST_F(RecordPositionTest, EmptyTableHasPositionZero) {
    Open("UP");
    data_.SetFilter("KEY = 'none'");
    data_.SetFiltered(true);
    EXPECT_TRUE(data_.IsEmpty());
    EXPECT_EQ(data_.GetRecordPosition(), 0.0);
    data_.SetRecordPosition(0.5);
    EXPECT_TRUE(data_.IsEmpty());
    data_.Close();
}

} // namespace
} // namespace tarnis
