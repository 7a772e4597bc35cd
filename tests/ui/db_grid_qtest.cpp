// TDBGrid over the catalogue (a working copy of data/ opened by the data module)
// and over a generated table of 50 000 records, driven with keys, clicks and the
// scroll bar as a user would.
#include "ui_test_support.h"

#include "app/data_module.h"
#include "dataset/tarnis_data_set.h"
#include "engine/handler/table_handler.h"
#include "engine/index/cdx/cdx_file.h"
#include "engine/table/table_create.h"
#include "platform/db/data_source.h"
#include "platform/ui/ansi_text.h"
#include "platform/ui/db_grid.h"

#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

#include <cstdio>
#include <functional>
#include <memory>

using namespace tarnis;
using namespace tarnis::test;

namespace {

constexpr int LargeRecords = 50000;

// Counts the records the grid makes the dataset read.
class TCountingDataSet : public TTarnisDataSet {
public:
    int Fetches = 0;

protected:
    TGetResult GetRecord(uint8_t* Buffer, TGetMode Mode, bool DoCheck) override {
        ++Fetches;
        return TTarnisDataSet::GetRecord(Buffer, Mode, DoCheck);
    }
};

QString CurrentTitle(const TMastData& Data) {
    return FromAnsi(Data.RaderaTableTITLE->AsString());
}

} // namespace

class DBGridTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void ShowsTheFirstRowsInTitleOrderWithTheLabels();
    void PaintsTheSelectionTextAndLines();
    void KeysMoveTheDatasetAndTheSelection();
    void ClickSelectsDoubleClickAndEnterActivate();
    void TitleClickNamesTheColumnsField();
    void ColumnsFollowTheDatasetAndReset();
    void ReadsOnlyTheRowsItShowsOnALargeTable();
    void ScrollBarShowsAndMovesThePosition();

private:
    std::unique_ptr<TWorkingCopy> copy_;
    std::unique_ptr<TMastData> data_;
    std::unique_ptr<TDBGrid> grid_;
    QStringList titles_; // the tool's TITLE order
};

void DBGridTest::init() {
    copy_ = std::make_unique<TWorkingCopy>();
    titles_ = ToolColumn("RADERA.DBF", "RADERA.CDX", "TITLE", QStringLiteral("TITLE"));
    QVERIFY(titles_.size() > 20);
    data_ = std::make_unique<TMastData>();
    data_->Open();
    grid_ = std::make_unique<TDBGrid>();
    grid_->resize(700, 300);
    grid_->SetDataSource(&data_->RaderaSource);
    grid_->show();
    QVERIFY(QTest::qWaitForWindowExposed(grid_.get()));
}

void DBGridTest::cleanup() {
    grid_.reset();
    data_.reset();
    copy_.reset();
}

void DBGridTest::ShowsTheFirstRowsInTitleOrderWithTheLabels() {
    const QStringList expected{QStringLiteral("Titre"),       QStringLiteral("Catégorie"),
                               QStringLiteral("Développeur"), QStringLiteral("Distributeur"),
                               QStringLiteral("Joueurs"),     QStringLiteral("Blocks Memoire"),
                               QStringLiteral("Analogique"),  QStringLiteral("Dual Shock")};
    QCOMPARE(grid_->ColumnCount(), expected.size());
    for (int i = 0; i < grid_->ColumnCount(); ++i) {
        QCOMPARE(grid_->ColumnTitle(i), expected[i]);
        QVERIFY(grid_->ColumnField(i)->FieldName != "NOTES");
        // Wide enough for the field's display width in the grid's font.
        QVERIFY(grid_->ColumnWidth(i) >=
                grid_->ColumnField(i)->DisplayWidth() * grid_->fontMetrics().averageCharWidth());
    }
    const int rows = grid_->VisibleRowCount();
    QVERIFY(rows >= 5);
    QCOMPARE(grid_->RowCount(), rows);
    QCOMPARE(grid_->SelectedRow(), 0);
    for (int row = 0; row < rows; ++row)
        QCOMPARE(grid_->CellText(row, 0), titles_[row]);
    QCOMPARE(CurrentTitle(*data_), titles_[0]);
}

// What the user sees: the selected row in the highlight colour, text in every row,
// the row lines. The grid is narrower than its columns, so the last title runs
// past the view's edge (a style may then leave an empty clip behind it).
void DBGridTest::PaintsTheSelectionTextAndLines() {
    const QImage image = grid_->viewport()->grab().toImage();
    const QColor highlight = grid_->palette().color(QPalette::Active, QPalette::Highlight);
    const QColor base = grid_->palette().color(QPalette::Base);
    const auto countPixels = [&image](const QRect& area, const std::function<bool(QColor)>& test) {
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (test(image.pixelColor(x, y))) ++count;
        return count;
    };
    const QRect selected = grid_->RowRect(0).intersected(image.rect());
    QVERIFY(!selected.isEmpty());
    // Mostly highlight, with the text drawn over it.
    QVERIFY(countPixels(selected, [&](QColor c) { return c == highlight; }) >
            selected.width() * selected.height() / 2);
    for (int row = 1; row < 4; ++row) {
        const QRect area = grid_->RowRect(row).intersected(image.rect());
        const int ink = countPixels(area, [&](QColor c) { return c != base; });
        QVERIFY2(ink > 30, qPrintable(QStringLiteral("row %1 shows nothing").arg(row)));
        // The row line at its bottom.
        QVERIFY(image.pixelColor(area.center().x(), area.bottom()) != base);
    }
}

void DBGridTest::KeysMoveTheDatasetAndTheSelection() {
    const int rows = grid_->VisibleRowCount();
    grid_->setFocus();
    QTest::keyClick(grid_.get(), Qt::Key_Down);
    QCOMPARE(CurrentTitle(*data_), titles_[1]);
    QCOMPARE(grid_->SelectedRow(), 1);
    QTest::keyClick(grid_.get(), Qt::Key_PageDown);
    QCOMPARE(CurrentTitle(*data_), titles_[1 + rows]);
    QCOMPARE(grid_->CellText(grid_->SelectedRow(), 0), titles_[1 + rows]);
    QTest::keyClick(grid_.get(), Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(CurrentTitle(*data_), titles_.last());
    QCOMPARE(grid_->SelectedRow(), rows - 1);
    QCOMPARE(grid_->CellText(0, 0), titles_[titles_.size() - rows]);
    QTest::keyClick(grid_.get(), Qt::Key_PageUp);
    QCOMPARE(CurrentTitle(*data_), titles_[titles_.size() - 1 - rows]);
    QTest::keyClick(grid_.get(), Qt::Key_Up);
    QCOMPARE(CurrentTitle(*data_), titles_[titles_.size() - 2 - rows]);
    QTest::keyClick(grid_.get(), Qt::Key_Home);
    QCOMPARE(CurrentTitle(*data_), titles_[0]);
    QCOMPARE(grid_->SelectedRow(), 0);
    QTest::keyClick(grid_.get(), Qt::Key_End);
    QCOMPARE(CurrentTitle(*data_), titles_.last());
    QTest::keyClick(grid_.get(), Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(CurrentTitle(*data_), titles_[0]);
}

void DBGridTest::ClickSelectsDoubleClickAndEnterActivate() {
    QSignalSpy activated(grid_.get(), &TDBGrid::RecordActivated);
    QTest::mouseClick(grid_->viewport(), Qt::LeftButton, {}, grid_->RowRect(3).center());
    QCOMPARE(CurrentTitle(*data_), titles_[3]);
    QCOMPARE(grid_->SelectedRow(), 3);
    QCOMPARE(activated.count(), 0);
    QTest::mouseDClick(grid_->viewport(), Qt::LeftButton, {}, grid_->RowRect(2).center());
    QCOMPARE(activated.count(), 1);
    QCOMPARE(CurrentTitle(*data_), titles_[2]);
    QTest::keyClick(grid_.get(), Qt::Key_Return);
    QCOMPARE(activated.count(), 2);
    QTest::keyClick(grid_.get(), Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(activated.count(), 3);
    // Below the last row there is no record to choose.
    data_->RaderaTable.SetFilter("TITLE = 'none'");
    data_->RaderaTable.SetFiltered(true);
    QCOMPARE(grid_->RowCount(), 0);
    QTest::mouseDClick(grid_->viewport(), Qt::LeftButton, {}, grid_->RowRect(0).center());
    QTest::keyClick(grid_.get(), Qt::Key_Return);
    QCOMPARE(activated.count(), 3);
}

void DBGridTest::TitleClickNamesTheColumnsField() {
    QSignalSpy clicked(grid_.get(), &TDBGrid::TitleClick);
    QTest::mouseClick(grid_->viewport(), Qt::LeftButton, {}, grid_->TitleRect(1).center());
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(clicked[0][0].value<TField*>(), data_->RaderaTableCATEGORY);
    // A title click moves no record.
    QCOMPARE(CurrentTitle(*data_), titles_[0]);
}

void DBGridTest::ColumnsFollowTheDatasetAndReset() {
    data_->RaderaTable.Close();
    QCOMPARE(grid_->ColumnCount(), 0);
    QCOMPARE(grid_->RowCount(), 0);
    data_->RaderaTableCATEGORY->Visible = false;
    data_->RaderaTable.Open();
    QCOMPARE(grid_->ColumnCount(), 7);
    QCOMPARE(grid_->ColumnTitle(1), QStringLiteral("Développeur"));
    data_->RaderaTableCATEGORY->Visible = true;
    grid_->ResetColumns();
    QCOMPARE(grid_->ColumnTitle(1), QStringLiteral("Catégorie"));
    grid_->SetDataSource(&data_->CategorySource);
    QCOMPARE(grid_->ColumnCount(), 1);
    QCOMPARE(grid_->ColumnField(0), data_->CategoryTableCATEGORY);
    grid_->SetDataSource(nullptr);
    QCOMPARE(grid_->ColumnCount(), 0);
}

// The grid asks the dataset for its rows only: opening reads a screenful (the
// dataset reads one more at the edge to know it is there), and so does the jump
// to the last record, on a table far larger than the screen.
void DBGridTest::ReadsOnlyTheRowsItShowsOnALargeTable() {
    {
        CreateTableFile("LARGE.DBF", 0xF5, {{"TITLE", 'C', 40}});
        TVO_dBHandler table("LARGE.DBF", true, false);
        for (int i = 0; i < LargeRecords; ++i) {
            char title[16];
            std::snprintf(title, sizeof title, "T%06d", (i * 7919) % LargeRecords);
            table.BlankRecord();
            table.PutTextN(1, title);
            table.AppendRecord();
        }
        TVobjCDXFile index(&table, "LARGE.CDX", true, false, true, true);
        index.CreateTag("TITLE", "TITLE", "", true, false);
    }
    TCountingDataSet large;
    large.SetTableName("LARGE.DBF");
    large.SetIndexFiles({"LARGE.CDX"});
    large.SetIndexName("TITLE");
    TDataSource source;
    source.SetDataSet(&large);
    grid_->SetDataSource(&source);
    const int rows = grid_->VisibleRowCount();
    large.Open();
    QCOMPARE(grid_->RowCount(), rows);
    QCOMPARE(grid_->CellText(rows - 1, 0), QStringLiteral("T%1").arg(rows - 1, 6, 10, QChar('0')));
    QVERIFY2(large.Fetches <= rows + 2, qPrintable(QString::number(large.Fetches)));

    large.Fetches = 0;
    QTest::keyClick(grid_.get(), Qt::Key_End);
    QCOMPARE(grid_->CellText(grid_->SelectedRow(), 0),
             QStringLiteral("T%1").arg(LargeRecords - 1, 6, 10, QChar('0')));
    QVERIFY2(large.Fetches <= rows + 2, qPrintable(QString::number(large.Fetches)));
    QVERIFY(grid_->verticalScrollBar()->value() >= grid_->verticalScrollBar()->maximum() * 0.99);

    // Dragging the thumb to the middle shows the middle of the order, reading a
    // screenful again.
    large.Fetches = 0;
    QScrollBar* bar = grid_->verticalScrollBar();
    bar->setSliderDown(true);
    bar->setSliderPosition(bar->maximum() / 2);
    bar->setSliderDown(false);
    const int middle = grid_->CellText(grid_->SelectedRow(), 0).mid(1).toInt();
    QVERIFY2(std::abs(middle - LargeRecords / 2) < LargeRecords / 100,
             qPrintable(QString::number(middle)));
    QVERIFY2(large.Fetches <= 2 * rows + 2, qPrintable(QString::number(large.Fetches)));
    QVERIFY(std::abs(bar->value() - bar->maximum() / 2) <= bar->maximum() / 100);
    grid_->SetDataSource(nullptr);
}

void DBGridTest::ScrollBarShowsAndMovesThePosition() {
    QScrollBar* bar = grid_->verticalScrollBar();
    QCOMPARE(bar->value(), bar->minimum());
    data_->RaderaTable.Last();
    QCOMPARE(bar->value(), bar->maximum());
    // Its arrows and page areas move the record, its ends go to the first and the
    // last record.
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    QCOMPARE(CurrentTitle(*data_), titles_[0]);
    QCOMPARE(bar->value(), bar->minimum());
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    QCOMPARE(CurrentTitle(*data_), titles_[1]);
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    QCOMPARE(CurrentTitle(*data_), titles_[1 + grid_->VisibleRowCount()]);
    QVERIFY(bar->value() > bar->minimum());
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    QCOMPARE(CurrentTitle(*data_), titles_.last());
    // The wheel moves towards the end and back.
    QWheelEvent down(QPointF(50, 50), grid_->mapToGlobal(QPointF(50, 50)), {}, {0, -120},
                     Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    QApplication::sendEvent(grid_->viewport(), &down);
    QCOMPARE(CurrentTitle(*data_), titles_[QApplication::wheelScrollLines()]);
}

QTEST_MAIN(DBGridTest)
#include "db_grid_qtest.moc"
