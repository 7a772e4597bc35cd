// The sort dialog on a copy of the catalogue, through the views' sort commands.
#include "dialogs_fixture.h"

#include "app/sort_dialog.h"
#include "app/view_procs.h"
#include "support/modal.h"

#include <QComboBox>
#include <QPushButton>
#include <QtTest>

#include <memory>
#include <stdexcept>

using namespace tarnis;
using namespace tarnis::test;

namespace {

// What one answered sort dialog leaves for the test to check: Dialog is the modal answer (seen or
// not, and its title), Offered is every entry of the sort-by list in its order, and Preselected is
// the entry that was current when the dialog opened, read before any choice is made.
struct TSortAnswer {
    std::shared_ptr<ModalAnswer> Dialog;
    QStringList Offered;
    QString Preselected;
};

// Answers the next sort dialog: notes what it shows, chooses Caption (none: keeps
// the preselection) and presses Oui, or Esc when Accept is false.
std::shared_ptr<TSortAnswer> AnswerSort(const QString& Caption, bool Accept = true) {
    // The record is made before the dialog opens and filled in later by the callback. The lambda
    // copies the shared pointer, so the callback and the caller both see the same record after the
    // callback runs.
    auto answer = std::make_shared<TSortAnswer>();
    answer->Dialog = AnswerNextModal([=](QWidget* Modal) {
        auto* dialog = qobject_cast<TSortDialog*>(Modal);
        // Any modal that is not a sort dialog is left alone, and the record stays empty.
        if (dialog == nullptr) return;
        for (int i = 0; i < dialog->SortByComboBox->count(); ++i)
            answer->Offered << dialog->SortByComboBox->itemText(i);
        // This is read before ChooseEntry moves the list, so it is the view's own preselection and
        // not the test's choice.
        answer->Preselected = dialog->SortByComboBox->currentText();
        // An empty Caption leaves the list as it opened. NothingChosenFailsAndKeepsTheOrder relies
        // on this to press Oui while no entry is current.
        if (!Caption.isEmpty()) ChooseEntry(dialog->SortByComboBox, Caption);
        if (Accept)
            QTest::mouseClick(dialog->OkButton, Qt::LeftButton);
        else
            QTest::keyClick(dialog, Qt::Key_Escape);
    });
    return answer;
}

// Returns true when each value compares no greater than the next, ignoring letter case. Empty and
// one-item lists count as in order. For example, {"Action", "course"} is in order because 'a'
// sorts before 'c' once case is ignored.
bool InOrder(const QStringList& Values) {
    for (qsizetype i = 1; i < Values.size(); ++i)
        if (QString::compare(Values[i - 1], Values[i], Qt::CaseInsensitive) > 0) return false;
    return true;
}

} // namespace

class TSortDialogTest : public QObject {
    Q_OBJECT

private slots:
    void PreselectsTheCurrentOrder_data();
    void PreselectsTheCurrentOrder();
    void ReordersOnOui();
    void CancelKeepsTheOrder();
    void NothingChosenFailsAndKeepsTheOrder();
    void OtherViewsOfferTheirTag();
};

// Each row gives the tag set on the catalogue table and the entry the dialog must show as current.
// The "category" row shows that the preselection ignores letter case. The "no tag" row expects no
// current entry, which shows as empty text.
void TSortDialogTest::PreselectsTheCurrentOrder_data() {
    QTest::addColumn<QString>("IndexName");
    QTest::addColumn<QString>("Preselected");
    QTest::newRow("TITLE") << "TITLE"
                           << "Title";
    QTest::newRow("CATEGORY") << "CATEGORY"
                              << "Category";
    QTest::newRow("letter case ignored") << "category"
                                         << "Category";
    QTest::newRow("no tag") << ""
                            << "";
}

void TSortDialogTest::PreselectsTheCurrentOrder() {
    QFETCH(QString, IndexName);
    QFETCH(QString, Preselected);
    TCatalogueCopy copy;
    copy.Data.RaderaTable.SetIndexName(IndexName.toStdString());

    TSortDialog dialog;
    // Escape is used instead of Oui, so only what the dialog shows is checked and the tag set
    // above is not changed.
    const auto answer = AnswerSort(QString(), false);
    ClgProcs.SortRecords(dialog, copy.Data.RaderaTable);
    QVERIFY(answer->Dialog->Seen);
    QCOMPARE(answer->Dialog->Title, QStringLiteral("Sort"));
    QCOMPARE(answer->Offered, QStringList({"Title", "Category"}));
    QCOMPARE(answer->Preselected, Preselected);
}

// The copy opens in TITLE order: titles are in order and categories are not. That is checked
// first, so a switch to CATEGORY shows in the column order.
void TSortDialogTest::ReordersOnOui() {
    TCatalogueCopy copy;
    TTarnisDataSet& table = copy.Data.RaderaTable;
    QVERIFY(InOrder(Column(table, "TITLE")));
    QVERIFY(!InOrder(Column(table, "CATEGORY")));
    // Worms is made current before the switch, to see whether the same record stays current
    // afterwards.
    QVERIFY(table.Locate("TITLE", "Worms", 0));

    TSortDialog dialog;
    const auto answer = AnswerSort(QStringLiteral("Category"));
    ClgProcs.SortRecords(dialog, table);
    QVERIFY(answer->Dialog->Seen);
    QCOMPARE(table.IndexName(), std::string("CATEGORY"));
    // The record stays current through the change of order.
    QCOMPARE(table.FieldByName("TITLE").AsString(), std::string("Worms"));
    QVERIFY(InOrder(Column(table, "CATEGORY")));

    // On the second run the dialog preselects Category, because that is now the table's order.
    // Choosing Title puts the titles back in order.
    const auto back = AnswerSort(QStringLiteral("Title"));
    ClgProcs.SortRecords(dialog, table);
    QCOMPARE(back->Preselected, QStringLiteral("Category"));
    QCOMPARE(table.IndexName(), std::string("TITLE"));
    QVERIFY(InOrder(Column(table, "TITLE")));
}

void TSortDialogTest::CancelKeepsTheOrder() {
    TCatalogueCopy copy;
    TSortDialog dialog;
    // Category is chosen and then Escape is pressed; the index must stay TITLE, the tag the copy
    // opens with.
    const auto answer = AnswerSort(QStringLiteral("Category"), false);
    ClgProcs.SortRecords(dialog, copy.Data.RaderaTable);
    QVERIFY(answer->Dialog->Seen);
    QCOMPARE(copy.Data.RaderaTable.IndexName(), std::string("TITLE"));
}

// With the tag cleared, the list has no current entry. Pressing Oui then makes SortRecords throw
// std::out_of_range for index -1. The table must keep no tag and the same row order.
void TSortDialogTest::NothingChosenFailsAndKeepsTheOrder() {
    TCatalogueCopy copy;
    TTarnisDataSet& table = copy.Data.RaderaTable;
    table.SetIndexName("");
    const QStringList before = Column(table, "TITLE");

    TSortDialog dialog;
    const auto answer = AnswerSort(QString());
    // QFAIL inside the try ends the test if no exception comes. The catch checks that the
    // exception is the list-index one.
    try {
        ClgProcs.SortRecords(dialog, table);
        QFAIL("Oui with no entry chosen was taken");
    } catch (const std::out_of_range& Error) {
        QCOMPARE(QString::fromLatin1(Error.what()),
                 QStringLiteral("List index out of bounds (-1)"));
    }
    QVERIFY(answer->Dialog->Seen);
    QCOMPARE(answer->Preselected, QString());
    QCOMPARE(table.IndexName(), std::string());
    QCOMPARE(Column(table, "TITLE"), before);
}

// The categories and developers views each offer only their own field's caption, with it
// preselected. Oui on the developers view leaves its table on the DEVDIST tag.
void TSortDialogTest::OtherViewsOfferTheirTag() {
    TCatalogueCopy copy;
    TSortDialog dialog;
    const auto categories = AnswerSort(QString());
    CgrProcs.SortRecords(dialog, copy.Data.CategoryTable);
    QCOMPARE(categories->Offered, QStringList({"Category"}));
    QCOMPARE(categories->Preselected, QStringLiteral("Category"));

    const auto developers = AnswerSort(QString());
    DevProcs.SortRecords(dialog, copy.Data.DevdistTable);
    QCOMPARE(developers->Offered, QStringList({"Developer/Distributor"}));
    QCOMPARE(developers->Preselected, QStringLiteral("Developer/Distributor"));
    QCOMPARE(copy.Data.DevdistTable.IndexName(), std::string("DEVDIST"));
}

QTEST_MAIN(TSortDialogTest)
#include "dialogs_sort_qtest.moc"
