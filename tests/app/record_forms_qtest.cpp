// The record forms driven from the main window's commands: new entries, Apply, the
// close question on every way of closing, and deleting with the confirmation.
#include "app/catalog_form.h"
#include "app/category_form.h"
#include "app/data_module.h"
#include "platform/ui/ansi_text.h"
#include "platform/ui/db_check_box.h"
#include "platform/ui/db_edit.h"
#include "radera_session.h"
#include "support/modal.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

using radera::test::TRaderaSession;
using tarnis::test::AnswerNextMessageBox;
using tarnis::test::AnswerNextModal;

namespace {

// Runs Command, which shows Form modally, and Steps on the shown form.
bool WithForm(QDialog& Form, const std::function<void()>& Command,
              const std::function<void()>& Steps) {
    // The answer is armed before Command runs, because showing the form modally does not return
    // until the form closes, so Steps can only act from within the handler; a modal other than
    // Form is left alone. The result is whether the armed answer saw a modal.
    auto seen = AnswerNextModal([&](QWidget* Modal) {
        if (Modal == &Form) Steps();
    });
    Command();
    return seen->Seen;
}

// Every record of a table, those marked deleted too (as the item count counts them).
QStringList Records(const TRaderaSession& Session, const QString& Table) {
    return Session.Tarnis({"list", Table, "--deleted", "--json"}).Lines;
}

QStringList LiveRecords(const TRaderaSession& Session, const QString& Table) {
    // Only the records not marked deleted.
    return Session.Tarnis({"list", Table, "--json"}).Lines;
}

// Counts lines holding Text anywhere, so callers pass a whole JSON pair with its closing quote,
// which keeps other fields and longer values from matching.
int CountContaining(const QStringList& Lines, const QString& Text) {
    return static_cast<int>(std::count_if(
        Lines.begin(), Lines.end(), [&](const QString& Line) { return Line.contains(Text); }));
}

} // namespace

class TRecordFormsTest : public QObject {
    Q_OBJECT
private slots:
    void newCatalogueEntryWithOkStoresFalseLogicals();
    void applyStoresOnceAndDisablesItself();
    void closeQuestionOnEveryWayOfClosing_data();
    void closeQuestionOnEveryWayOfClosing();
    void newCategoryClosedWithoutTyping_data();
    void newCategoryClosedWithoutTyping();
    void deleteAsksFirst_data();
    void deleteAsksFirst();
};

// New on the catalogue view opens the catalogue form on a fresh record; Ok with nothing touched
// must close it without the save question and store the record with empty text fields and false
// logicals.
void TRecordFormsTest::newCatalogueEntryWithOkStoresFalseLogicals() {
    TRaderaSession session;
    TMainForm& main = session.Main();
    QVERIFY(session.Start());
    TCatalogForm& form = session.Program().CatalogForm();
    const int32_t before = session.Program().MastData().RaderaTable.RecordCount();
    bool cleared = false;
    QVERIFY(WithForm(
        form, [&] { main.NewClick(); },
        [&] {
            // The new record shows both boxes cleared before anything is touched.
            cleared = !form.DBCheckBoxAnalog->isChecked() &&
                      !form.DBCheckBoxDualshock->isChecked() &&
                      form.PageControl->currentIndex() == 0 && form.DBEditTitle->text().isEmpty();
            // Cancel would keep the form open if the save question came; it must not come.
            auto question = AnswerNextMessageBox(QMessageBox::Cancel, 1000);
            QTest::mouseClick(form.ButtonOK, Qt::LeftButton);
            QVERIFY(!question->Seen);
        }));
    QVERIFY(cleared);
    QVERIFY(!form.isVisible());
    QCOMPARE(main.StatusPanels[1]->text(), QStringLiteral("%1 Items").arg(before + 1));
    session.Stop();

    const QStringList records = Records(session, "RADERA.DBF");
    QCOMPARE(records.size(), before + 1);
    // The new record is the last one the tool lists.
    const QString stored = records.last();
    for (const char* field :
         {"TITLE", "CATEGORY", "DEVELOPER", "DISTRIBUTR", "PLAYERS", "MEMORYBLKS"})
        QVERIFY2(stored.contains(QStringLiteral("\"%1\":\"\"").arg(field)), qPrintable(stored));
    QVERIFY2(stored.contains("\"ANALOG\":false") && stored.contains("\"DUALSHOCK\":false"),
             qPrintable(stored));
    QCOMPARE(session.Tarnis({"check", "RADERA.DBF"}).Status, 0);
}

// Apply starts disabled, is enabled by typing and is disabled again once it has stored the change,
// so the later Ok finds nothing to store.
void TRecordFormsTest::applyStoresOnceAndDisablesItself() {
    TRaderaSession session;
    TMainForm& main = session.Main();
    QVERIFY(session.Start());
    TCatalogForm& form = session.Program().CatalogForm();
    const QString title = QStringLiteral("Zebre Edition");
    bool appliedDisabled = false, changeEnabled = false, startedDisabled = false;
    QVERIFY(WithForm(
        form, [&] { main.OpenClick(); },
        [&] {
            startedDisabled = !form.ButtonApply->isEnabled();
            // Selecting first makes the typed text replace the title instead of adding to it.
            form.DBEditTitle->selectAll();
            QTest::keyClicks(form.DBEditTitle, title);
            changeEnabled = form.ButtonApply->isEnabled();
            QTest::mouseClick(form.ButtonApply, Qt::LeftButton);
            appliedDisabled = !form.ButtonApply->isEnabled();
            // Ok finds nothing pending: no question, the form closes.
            auto question = AnswerNextMessageBox(QMessageBox::Cancel, 1000);
            QTest::mouseClick(form.ButtonOK, Qt::LeftButton);
            QVERIFY(!question->Seen);
        }));
    QVERIFY(startedDisabled);
    QVERIFY(changeEnabled);
    QVERIFY(appliedDisabled);
    // Read while the tables are still open; the tool's total must match it, showing Apply and Ok
    // added no record.
    const int32_t count = session.Program().MastData().RaderaTable.RecordCount();
    // The form keeps Apply's state to the next use.
    QVERIFY(!form.ButtonApply->isEnabled());
    session.Stop();

    const QStringList records = Records(session, "RADERA.DBF");
    QCOMPARE(records.size(), count);
    // Exactly one record holds the new title, so Ok did not store it a second time.
    QCOMPARE(CountContaining(records, QStringLiteral("\"TITLE\":\"%1\"").arg(title)), 1);
    QCOMPARE(session.Tarnis({"check", "RADERA.DBF"}).Status, 0);
}

// Each way of closing is paired with Yes, which stores the change, and No, which drops it; Cancel
// is tried for the Annuler button and the title bar only.
void TRecordFormsTest::closeQuestionOnEveryWayOfClosing_data() {
    QTest::addColumn<QString>("way");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("stored");
    for (const char* way : {"Annuler", "Esc", "title bar"}) {
        QTest::addRow("%s, yes", way) << way << int(QMessageBox::Yes) << true;
        QTest::addRow("%s, no", way) << way << int(QMessageBox::No) << false;
    }
    QTest::addRow("Annuler, cancel") << "Annuler" << int(QMessageBox::Cancel) << false;
    QTest::addRow("title bar, cancel") << "title bar" << int(QMessageBox::Cancel) << false;
}

void TRecordFormsTest::closeQuestionOnEveryWayOfClosing() {
    QFETCH(QString, way);
    QFETCH(int, answer);
    QFETCH(bool, stored);
    TRaderaSession session;
    TMainForm& main = session.Main();
    QVERIFY(session.Start());
    TCatalogForm& form = session.Program().CatalogForm();
    const QString title = QStringLiteral("Titre change");
    const auto close = [&] {
        if (way == "Annuler")
            QTest::mouseClick(form.ButtonCancel, Qt::LeftButton);
        else if (way == "Esc")
            QTest::keyClick(&form, Qt::Key_Escape);
        else
            form.close();
    };
    std::shared_ptr<tarnis::test::ModalAnswer> question;
    bool keptOpen = false, keptText = false, stillEditing = false;
    QVERIFY(WithForm(
        form, [&] { main.OpenClick(); },
        [&] {
            form.DBEditTitle->selectAll();
            QTest::keyClicks(form.DBEditTitle, title);
            question = AnswerNextMessageBox(QMessageBox::StandardButton(answer));
            close();
            // Yes and No close the form; only Cancel leaves it open with the typed title and the
            // data source still in edit, which the next steps check.
            if (answer != QMessageBox::Cancel) return;
            keptOpen = form.isVisible();
            keptText = form.DBEditTitle->text() == title;
            stillEditing =
                session.Program().MastData().RaderaSource.State() == tarnis::TDataSetState::dsEdit;
            // Then leave without storing.
            auto leave = AnswerNextMessageBox(QMessageBox::No);
            // Leaving with No after Cancel must ask again and close without storing.
            form.close();
            QVERIFY(leave->Seen);
        }));
    QVERIFY(question && question->Seen);
    QCOMPARE(question->Text, QStringLiteral("Do you want to save changes?"));
    if (answer == QMessageBox::Cancel) {
        QVERIFY(keptOpen);
        QVERIFY(keptText);
        QVERIFY(stillEditing);
    }
    QVERIFY(!form.isVisible());
    // Whatever the answer, once the form is gone the data source is back in browse.
    QCOMPARE(session.Program().MastData().RaderaSource.State(), tarnis::TDataSetState::dsBrowse);
    session.Stop();
    // Yes stores the title once; No and Cancel leave no record with it.
    QCOMPARE(CountContaining(Records(session, "RADERA.DBF"),
                             QStringLiteral("\"TITLE\":\"%1\"").arg(title)),
             stored ? 1 : 0);
}

void TRecordFormsTest::newCategoryClosedWithoutTyping_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("added");
    QTest::newRow("yes stores an empty category") << int(QMessageBox::Yes) << 1;
    QTest::newRow("no drops the new record") << int(QMessageBox::No) << 0;
}

// The category form is closed with Annuler right after New, with nothing typed: the question still
// comes, Yes stores a record with an empty category and No drops the new record.
void TRecordFormsTest::newCategoryClosedWithoutTyping() {
    QFETCH(int, answer);
    QFETCH(int, added);
    TRaderaSession session;
    TMainForm& main = session.Main();
    QVERIFY(session.Start());
    main.ShowView(2);
    TCategoryForm& form = session.Program().CategoryForm();
    // Unlike the catalogue form's, this form's Apply is already enabled before the form is shown.
    QVERIFY(form.ButtonApply->isEnabled());
    const int32_t before = session.Program().MastData().CategoryTable.RecordCount();
    std::shared_ptr<tarnis::test::ModalAnswer> question;
    QVERIFY(WithForm(
        form, [&] { main.NewClick(); },
        [&] {
            question = AnswerNextMessageBox(QMessageBox::StandardButton(answer));
            QTest::mouseClick(form.ButtonCancel, Qt::LeftButton);
        }));
    QVERIFY(question && question->Seen);
    QCOMPARE(question->Text, QStringLiteral("Do you want to save changes?"));
    session.Stop();
    const QStringList records = Records(session, "CATEGORY.DBF");
    QCOMPARE(records.size(), before + added);
    // The number of empty categories equals added, which holds while the data has no empty
    // category beforehand.
    QCOMPARE(CountContaining(records, "\"CATEGORY\":\"\""), added);
    QCOMPARE(session.Tarnis({"check", "CATEGORY.DBF"}).Status, 0);
}

void TRecordFormsTest::deleteAsksFirst_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("removed");
    QTest::newRow("ok deletes") << int(QMessageBox::Ok) << 1;
    QTest::newRow("cancel keeps") << int(QMessageBox::Cancel) << 0;
}

// The second distributor record is offered for deletion, Ok deleting it and Cancel keeping it;
// either way the table's record count and the item panel stay as they were, because a deleted
// record stays in the file until packed.
void TRecordFormsTest::deleteAsksFirst() {
    QFETCH(int, answer);
    QFETCH(int, removed);
    TRaderaSession session;
    TMainForm& main = session.Main();
    // Counted before Start, while the program has the files closed.
    const qsizetype live = LiveRecords(session, "DEVDIST.DBF").size();
    QVERIFY(session.Start());
    main.ShowView(3);
    tarnis::TMastData& data = session.Program().MastData();
    // Next moves from the first record to the second, which is the one the delete command acts on.
    data.DevdistTable.Next();
    const QString name = tarnis::FromAnsi(data.DevdistTableDEVDIST->AsString());
    const int32_t count = data.DevdistTable.RecordCount();
    auto seen = AnswerNextMessageBox(QMessageBox::StandardButton(answer));
    main.DeleteClick();
    QVERIFY(seen->Seen);
    QCOMPARE(seen->Text, QStringLiteral("Delete record?"));
    // The count is the table's: deleted records stay in it until packed.
    QCOMPARE(main.StatusPanels[1]->text(), QStringLiteral("%1 Items").arg(count));
    session.Stop();
    QCOMPARE(Records(session, "DEVDIST.DBF").size(), count);
    const QStringList records = LiveRecords(session, "DEVDIST.DBF");
    QCOMPARE(records.size(), live - removed);
    // The name is taken as unique among live records: it remains once after Cancel and is gone
    // after Ok.
    QCOMPARE(CountContaining(records, QStringLiteral("\"DEVDIST\":\"%1\"").arg(name)), 1 - removed);
}

RADERA_QTEST_MAIN(TRecordFormsTest)
#include "record_forms_qtest.moc"
