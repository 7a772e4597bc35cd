// The single-field controls (edit, lookup combo box, check box, memo) and the
// navigator on the catalogue: a working copy of data/ opened by the data module.
// Each change is made as a user makes it, posted, and read back from the files by
// a second dataset.
#include "ui_test_support.h"

#include "app/data_module.h"
#include "platform/ui/ansi_text.h"
#include "platform/ui/db_check_box.h"
#include "platform/ui/db_edit.h"
#include "platform/ui/db_lookup_combo_box.h"
#include "platform/ui/db_memo.h"
#include "platform/ui/db_navigator.h"
#include "support/modal.h"

#include <QAbstractItemView>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

#include <memory>

using namespace tarnis;
using namespace tarnis::test;

namespace {

// The catalogue as the files hold it now: a second data module, opened after the
// first one closed its tables, on the record with Title.
class TStoredRecord {
public:
    // The tables are opened exclusively, so every test closes data_ before making one of these.
    explicit TStoredRecord(const QString& Title) {
        data_.Open();
        found_ = data_.RaderaTable.Locate("TITLE", ToAnsi(Title), 0);
    }
    // False when no record has the title; the delete test relies on this to see that the record is
    // gone.
    bool Found() const { return found_; }
    TMastData& Data() { return data_; }

private:
    TMastData data_;
    bool found_ = false;
};

} // namespace

// QtTest runs init before and cleanup after each slot, so each test works on a fresh working copy
// and data module.
class DBControlsTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void EditShowsTypesAndStoresOnPost();
    void EditRestoresItsTextWhenTheDatasetCannotEdit();
    void EditWritesWhenFocusLeaves();
    void LookupListsTheCategoriesAndWritesTheChoice();
    void LookupLeavesAnInsertInItsListAlone();
    void CheckBoxWritesTheLogicalValue();
    void MemoShowsAndStoresTheNotes();
    void NavigatorDeletesOnlyWhenConfirmed();

private:
    // The current record's title, kept before a change so that the same record can be located
    // again once the files are reopened.
    QString Title() const { return FromAnsi(data_->RaderaTableTITLE->AsString()); }

    std::unique_ptr<TWorkingCopy> copy_;
    std::unique_ptr<TMastData> data_;
    QStringList categories_; // the tool's CATEGORY order
};

void DBControlsTest::init() {
    copy_ = std::make_unique<TWorkingCopy>();
    // Before the data module opens the tables exclusively.
    categories_ =
        ToolColumn("CATEGORY.DBF", "CATEGORY.CDX", "CATEGORY", QStringLiteral("CATEGORY"));
    data_ = std::make_unique<TMastData>();
    data_->Open();
    // Each test starts three records on from where Open left the table.
    data_->RaderaTable.MoveBy(3);
}

// The data module goes before the working copy whose files it opened.
void DBControlsTest::cleanup() {
    data_.reset();
    copy_.reset();
}

void DBControlsTest::EditShowsTypesAndStoresOnPost() {
    TDBEdit edit;
    QSignalSpy changed(&edit, &TDBEdit::Change);
    edit.SetDataSource(&data_->RaderaSource);
    edit.SetDataField("DEVELOPER");
    edit.show();
    QCOMPARE(edit.text(), FromAnsi(data_->RaderaTableDEVELOPER->AsString()));
    QCOMPARE(edit.maxLength(), 30);
    // Another record shown is a change of the text too.
    const int shown = changed.count();
    data_->RaderaTable.Next();
    QCOMPARE(edit.text(), FromAnsi(data_->RaderaTableDEVELOPER->AsString()));
    // The count is taken before Next, so it shows that moving to another record alone raised
    // Change.
    QVERIFY(changed.count() > shown);

    const QString title = Title();
    edit.setFocus();
    edit.selectAll();
    QCOMPARE(data_->RaderaTable.State(), TDataSetState::dsBrowse);
    TypeText(&edit, QStringLiteral("Société Générale"));
    // Typing into the control puts the dataset into edit by itself.
    QCOMPARE(data_->RaderaTable.State(), TDataSetState::dsEdit);
    QCOMPARE(edit.text(), QStringLiteral("Société Générale"));
    QVERIFY(changed.count() > shown + 1);
    data_->RaderaTable.Post();
    QCOMPARE(FromAnsi(data_->RaderaTableDEVELOPER->AsString()), QStringLiteral("Société Générale"));
    // Closing is required before TStoredRecord opens the same files.
    data_->Close();
    TStoredRecord stored(title);
    QVERIFY(stored.Found());
    QCOMPARE(FromAnsi(stored.Data().RaderaTableDEVELOPER->AsString()),
             QStringLiteral("Société Générale"));
}

void DBControlsTest::EditRestoresItsTextWhenTheDatasetCannotEdit() {
    TDBEdit edit;
    edit.SetDataSource(&data_->RaderaSource);
    edit.SetDataField("TITLE");
    edit.show();
    const QString title = edit.text();
    // With AutoEdit off, typed keys cannot start an edit, so the control puts its text back and
    // the dataset stays in browse.
    data_->RaderaSource.AutoEdit = false;
    edit.setFocus();
    QTest::keyClicks(&edit, QStringLiteral("xyz"));
    QCOMPARE(edit.text(), title);
    QCOMPARE(data_->RaderaTable.State(), TDataSetState::dsBrowse);
    // A field the dataset may not change: the same.
    data_->RaderaSource.AutoEdit = true;
    data_->RaderaTableTITLE->ReadOnly = true;
    QTest::keyClicks(&edit, QStringLiteral("xyz"));
    QCOMPARE(edit.text(), title);
    QCOMPARE(data_->RaderaTable.State(), TDataSetState::dsBrowse);
}

void DBControlsTest::EditWritesWhenFocusLeaves() {
    // A second, unbound edit in the same active window gives the focus somewhere to go.
    QWidget window;
    auto* edit = new TDBEdit(&window);
    auto* other = new TDBEdit(&window);
    edit->move(0, 0);
    other->move(0, 40);
    edit->SetDataSource(&data_->RaderaSource);
    edit->SetDataField("PLAYERS");
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    const std::string stored = data_->RaderaTablePLAYERS->AsString();
    // The typed value must differ from the stored one, or the compare after the focus moves would
    // prove nothing.
    QVERIFY(stored != "1-4");
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("1-4"));
    // Typing alone changes neither the field nor the Modified flag; only the loss of focus writes.
    QCOMPARE(data_->RaderaTablePLAYERS->AsString(), stored);
    QCOMPARE(data_->RaderaTable.Modified(), false);
    other->setFocus();
    QCOMPARE(data_->RaderaTablePLAYERS->AsString(), std::string("1-4"));
    QVERIFY(data_->RaderaTable.Modified());
    // Cancel shows the stored value again.
    data_->RaderaTable.Cancel();
    QCOMPARE(edit->text(), FromAnsi(stored));
}

void DBControlsTest::LookupListsTheCategoriesAndWritesTheChoice() {
    const QStringList& categories = categories_;
    // More than three categories leave room for a choice that differs from the current entry.
    QVERIFY(categories.size() > 3);
    TDBLookupComboBox lookup;
    QSignalSpy clicked(&lookup, &TDBLookupComboBox::Click);
    lookup.SetDataSource(&data_->RaderaSource);
    lookup.SetDataField("CATEGORY");
    lookup.SetListSource(&data_->CategorySource);
    lookup.SetKeyField("CATEGORY");
    lookup.SetListField("CATEGORY");
    lookup.show();
    QStringList listed;
    for (int i = 0; i < lookup.count(); ++i)
        listed.push_back(lookup.itemText(i));
    QCOMPARE(listed, categories);
    QCOMPARE(lookup.currentText(), FromAnsi(data_->RaderaTableCATEGORY->AsString()));
    // Reading the list leaves the list dataset where it was.
    QCOMPARE(FromAnsi(data_->CategoryTableCATEGORY->AsString()), categories[0]);

    // The user opens the list and picks the third entry.
    const QString title = Title();
    // Index 2, unless the record already shows entry 2, in which case index 1, so the pick is
    // always a change.
    const int choice = lookup.currentIndex() == 2 ? 1 : 2;
    lookup.showPopup();
    QAbstractItemView* popup = lookup.view();
    QTRY_VERIFY(popup->isVisible());
    popup->setCurrentIndex(popup->model()->index(choice, 0));
    // Return in the popup selects the current item and closes the list; that raises Click exactly
    // once and starts the edit.
    QTest::keyClick(popup, Qt::Key_Return);
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(data_->RaderaTable.State(), TDataSetState::dsEdit);
    QCOMPARE(FromAnsi(data_->RaderaTableCATEGORY->AsString()), categories[choice]);
    data_->RaderaTable.Post();

    // A value the list lacks is shown as it is.
    data_->RaderaTable.Edit();
    data_->RaderaTableCATEGORY->SetAsString("Hors liste");
    QCOMPARE(lookup.currentText(), QStringLiteral("Hors liste"));
    data_->RaderaTable.Cancel();
    // Cancel brings back the posted choice, not the value outside the list.
    QCOMPARE(lookup.currentText(), categories[choice]);
    data_->Close();
    TStoredRecord stored(title);
    QVERIFY(stored.Found());
    QCOMPARE(FromAnsi(stored.Data().RaderaTableCATEGORY->AsString()), categories[choice]);
}

// A new category being added while a catalogue lookup shows the categories: the
// list is read again once the category is stored, and the insert is not ended by
// the list's walk.
void DBControlsTest::LookupLeavesAnInsertInItsListAlone() {
    TDBLookupComboBox lookup;
    lookup.SetDataSource(&data_->RaderaSource);
    lookup.SetDataField("CATEGORY");
    lookup.SetListSource(&data_->CategorySource);
    lookup.SetKeyField("CATEGORY");
    lookup.SetListField("CATEGORY");
    // The control is never shown, yet it has read the category list.
    QCOMPARE(lookup.count(), categories_.size());

    data_->CategoryTable.Insert();
    QCOMPARE(data_->CategoryTable.State(), TDataSetState::dsInsert);
    data_->CategoryTableCATEGORY->SetAsString("Zzz nouvelle");
    // Setting the new category's field does not end the insert, and the list keeps its old length
    // until the post.
    QCOMPARE(data_->CategoryTable.State(), TDataSetState::dsInsert);
    QCOMPARE(lookup.count(), categories_.size());
    data_->CategoryTable.Post();
    // Posting the insert makes the control read the list again, now one longer.
    QCOMPARE(lookup.count(), categories_.size() + 1);
    QVERIFY(lookup.findText(QStringLiteral("Zzz nouvelle")) >= 0);
}

void DBControlsTest::CheckBoxWritesTheLogicalValue() {
    TDBCheckBox check;
    QSignalSpy clicked(&check, &TDBCheckBox::Click);
    check.SetDataSource(&data_->RaderaSource);
    check.SetDataField("ANALOG");
    check.show();
    const bool before = data_->RaderaTableANALOG->AsBoolean();
    QCOMPARE(check.isChecked(), before);
    const QString title = Title();
    // One click flips the logical value, raises Click once and starts the edit.
    QTest::mouseClick(&check, Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(data_->RaderaTable.State(), TDataSetState::dsEdit);
    QCOMPARE(data_->RaderaTableANALOG->AsBoolean(), !before);
    QCOMPARE(check.isChecked(), !before);
    data_->RaderaTable.Post();
    data_->Close();
    {
        TStoredRecord stored(title);
        QVERIFY(stored.Found());
        QCOMPARE(stored.Data().RaderaTableANALOG->AsBoolean(), !before);
    }
    // The stored value, as the tool lists it.
    const QStringList titles =
        ToolColumn("RADERA.DBF", "RADERA.CDX", "TITLE", QStringLiteral("TITLE"));
    const QStringList analog =
        ToolColumn("RADERA.DBF", "RADERA.CDX", "TITLE", QStringLiteral("ANALOG"));
    // Both columns come in the same TITLE tag order, so the title's position in one finds its
    // ANALOG value in the other.
    QCOMPARE(analog.size(), titles.size());
    QVERIFY(titles.contains(title));
    QCOMPARE(analog[titles.indexOf(title)], QString::fromLatin1(!before ? "true" : "false"));
    data_->Open();
    QVERIFY(data_->RaderaTable.Locate("TITLE", ToAnsi(title), 0));

    // A text field shows and writes ValueChecked / ValueUnchecked.
    TDBCheckBox text;
    text.ValueChecked = "1-2";
    text.ValueUnchecked = "1";
    text.SetDataSource(&data_->RaderaSource);
    text.SetDataField("PLAYERS");
    text.show();
    QTest::mouseClick(&text, Qt::LeftButton);
    // Each click is checked against whichever state it leaves, so the test does not depend on the
    // stored PLAYERS value.
    QCOMPARE(data_->RaderaTablePLAYERS->AsString(), std::string(text.isChecked() ? "1-2" : "1"));
    QTest::mouseClick(&text, Qt::LeftButton);
    QCOMPARE(data_->RaderaTablePLAYERS->AsString(), std::string(text.isChecked() ? "1-2" : "1"));
    // Cancel leaves the stored PLAYERS value as it was.
    data_->RaderaTable.Cancel();
}

void DBControlsTest::MemoShowsAndStoresTheNotes() {
    TDBMemo memo;
    QSignalSpy changed(&memo, &TDBMemo::Change);
    memo.SetDataSource(&data_->RaderaSource);
    memo.SetDataField("NOTES");
    memo.show();
    QCOMPARE(memo.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QString shown = FromAnsi(data_->RaderaTableNOTES->AsString());
    // The control shows the stored CR LF line ends as single newlines.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QCOMPARE(memo.toPlainText(), shown);
    const QString title = Title();
    memo.setFocus();
    memo.selectAll();
    TypeText(&memo, QStringLiteral("Très bon jeu"));
    QTest::keyClick(&memo, Qt::Key_Return);
    TypeText(&memo, QStringLiteral("à deux"));
    QCOMPARE(data_->RaderaTable.State(), TDataSetState::dsEdit);
    QVERIFY(changed.count() > 0);
    data_->RaderaTable.Post();
    data_->Close();
    TStoredRecord stored(title);
    QVERIFY(stored.Found());
    // The Return typed in the control is stored as CR LF between the two lines.
    QCOMPARE(FromAnsi(stored.Data().RaderaTableNOTES->AsString()),
             QStringLiteral("Très bon jeu\r\nà deux"));
}

void DBControlsTest::NavigatorDeletesOnlyWhenConfirmed() {
    TDBNavigator navigator;
    navigator.SetDataSource(&data_->RaderaSource);
    const QString title = Title();
    // The answer is set up before the click that opens the confirmation box.
    auto cancel = AnswerNextMessageBox(QMessageBox::Cancel);
    navigator.BtnClick(TNavigateBtn::nbDelete);
    QVERIFY(cancel->Seen);
    QCOMPARE(cancel->Text, QStringLiteral("Delete record?"));
    // After Cancel the current record is still the same one.
    QCOMPARE(Title(), title);
    auto ok = AnswerNextMessageBox(QMessageBox::Ok);
    navigator.BtnClick(TNavigateBtn::nbDelete);
    QVERIFY(ok->Seen);
    QVERIFY(Title() != title);
    data_->Close();
    TStoredRecord stored(title);
    // The record with that title is no longer in the files after the delete was confirmed.
    QVERIFY(!stored.Found());
    // The buttons follow the dataset: at the first record First and Prior are off.
    stored.Data().RaderaTable.First();
    navigator.SetDataSource(&stored.Data().RaderaSource);
    QVERIFY(!navigator.Button(TNavigateBtn::nbFirst)->isEnabled());
    QVERIFY(navigator.Button(TNavigateBtn::nbNext)->isEnabled());
    // Post stays off in browse and comes on only once the Edit button has started an edit.
    QVERIFY(!navigator.Button(TNavigateBtn::nbPost)->isEnabled());
    navigator.BtnClick(TNavigateBtn::nbEdit);
    QVERIFY(navigator.Button(TNavigateBtn::nbPost)->isEnabled());
    navigator.BtnClick(TNavigateBtn::nbCancel);
    // The navigator is declared before stored and so outlives it; detaching it here keeps it from
    // holding stored's data source after that source is destroyed.
    navigator.SetDataSource(nullptr);
}

QTEST_MAIN(DBControlsTest)
#include "db_controls_qtest.moc"
