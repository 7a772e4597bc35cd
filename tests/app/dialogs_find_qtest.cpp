// The find dialog on a copy of the catalogue, driven as a user drives it through
// the views' find commands.
#include "dialogs_fixture.h"

#include "app/find_dialog.h"
#include "app/view_procs.h"
#include "support/modal.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

using namespace tarnis;
using namespace tarnis::test;

namespace {

struct TFindAnswer {
    std::shared_ptr<ModalAnswer> Dialog;
    std::shared_ptr<ModalAnswer> Message; // the not-found box, when one comes
    QStringList Offered;                  // the search-by list as shown
};

// Answers the next find dialog: chooses Field, sets the two boxes, types Text and
// presses Oui; then answers an information box with OK if one follows.
std::shared_ptr<TFindAnswer> AnswerFind(const QString& Field, bool CaseSensitive, bool Exact,
                                        const QString& Text) {
    auto answer = std::make_shared<TFindAnswer>();
    answer->Dialog = AnswerNextModal([=](QWidget* Modal) {
        auto* dialog = qobject_cast<TFindDialog*>(Modal);
        if (dialog == nullptr) return;
        for (int i = 0; i < dialog->SearchByComboBox->count(); ++i)
            answer->Offered << dialog->SearchByComboBox->itemText(i);
        ChooseEntry(dialog->SearchByComboBox, Field);
        SetMark(dialog->CaseSensitiveCheckBox, CaseSensitive);
        SetMark(dialog->ExactMatchCheckBox, Exact);
        TypeText(dialog->SearchForEdit, Text);
        answer->Message = AnswerNextMessageBox(QMessageBox::Ok, 1500);
        QTest::mouseClick(dialog->OkButton, Qt::LeftButton);
    });
    return answer;
}

} // namespace

class TFindDialogTest : public QObject {
    Q_OBJECT

private slots:
    void FindsByTitleUnderEachOption_data();
    void FindsByTitleUnderEachOption();
    void EmptyTextDoesNothing();
    void CategoriesOfferOnlyTheirField();
    void CancelLeavesTheRecord();
};

// The four combinations of "Cas sensible" and "Réponse exacte", each with a text
// that only that combination's Locate options find and one it must not find.
void TFindDialogTest::FindsByTitleUnderEachOption_data() {
    QTest::addColumn<bool>("CaseSensitive");
    QTest::addColumn<bool>("Exact");
    QTest::addColumn<QString>("Text");
    QTest::addColumn<QString>("Found"); // empty: not found

    QTest::newRow("both: whole title") << true << true << "Tomb Raider II"
                                       << "Tomb Raider II";
    QTest::newRow("both: prefix") << true << true << "Tomb Raider I"
                                  << "";
    QTest::newRow("both: other case") << true << true << "tomb raider ii"
                                      << "";
    QTest::newRow("case only: prefix") << true << false << "Tomb Raider I"
                                       << "Tomb Raider II";
    QTest::newRow("case only: other case") << true << false << "tomb raider"
                                           << "";
    QTest::newRow("exact only: other case") << false << true << "tomb raider ii"
                                            << "Tomb Raider II";
    QTest::newRow("exact only: prefix") << false << true << "tomb raider i"
                                        << "";
    QTest::newRow("neither: prefix, other case") << false << false << "syphon"
                                                 << "Syphon Filter";
    QTest::newRow("neither: accented") << false << false << "l'odyssée"
                                       << "L'Odyssée d'Abe";
    QTest::newRow("neither: nothing like it") << false << false << "Zelda"
                                              << "";
}

void TFindDialogTest::FindsByTitleUnderEachOption() {
    QFETCH(bool, CaseSensitive);
    QFETCH(bool, Exact);
    QFETCH(QString, Text);
    QFETCH(QString, Found);

    TCatalogueCopy copy;
    TTarnisDataSet& table = copy.Data.RaderaTable;
    // Ordered by category, so that a search by title that selected the TITLE tag
    // and failed to put the order back would show.
    table.SetIndexName("CATEGORY");
    table.First();
    table.Next();
    const QString before = FromAnsi(table.FieldByName("TITLE").AsString());

    // A search through the TITLE tag selects it and puts CATEGORY back around the
    // seek, each a scroll; the engine's field search scrolls once at most.
    int scrolls = 0;
    table.AfterScroll = [&scrolls](TDataSet&) { ++scrolls; };

    TFindDialog dialog;
    const auto answer = AnswerFind(QStringLiteral("Titre"), CaseSensitive, Exact, Text);
    ClgProcs.FindRecord(dialog, copy.Data.RaderaSource);

    QVERIFY(answer->Dialog->Seen);
    QCOMPARE(scrolls >= 2, CaseSensitive);
    QCOMPARE(answer->Dialog->Title, QStringLiteral("Trouver"));
    QCOMPARE(answer->Offered, QStringList({"Titre", "Catégorie"}));
    QCOMPARE(table.IndexName(), std::string("CATEGORY"));
    QVERIFY(!dialog.isVisible());
    const QString current = FromAnsi(table.FieldByName("TITLE").AsString());
    if (Found.isEmpty()) {
        QVERIFY(answer->Message->Seen);
        QCOMPARE(answer->Message->Text, '"' + Text + QStringLiteral("\" not found."));
        QCOMPARE(current, before);
    } else {
        QVERIFY(!answer->Message->Seen);
        QCOMPARE(current, Found);
    }
}

void TFindDialogTest::EmptyTextDoesNothing() {
    TCatalogueCopy copy;
    TTarnisDataSet& table = copy.Data.RaderaTable;
    table.First();
    table.Next();
    const std::string before = table.FieldByName("TITLE").AsString();
    int scrolls = 0;
    table.AfterScroll = [&scrolls](TDataSet&) { ++scrolls; };

    TFindDialog dialog;
    const auto answer = AnswerFind(QStringLiteral("Titre"), false, false, QString());
    ClgProcs.FindRecord(dialog, copy.Data.RaderaSource);

    QVERIFY(answer->Dialog->Seen);
    QVERIFY(!answer->Message->Seen);
    QCOMPARE(scrolls, 0);
    QCOMPARE(table.FieldByName("TITLE").AsString(), before);
}

void TFindDialogTest::CategoriesOfferOnlyTheirField() {
    TCatalogueCopy copy;
    TFindDialog dialog;
    // The dialog is used for the catalogue first: the categories' find must not
    // keep its fields.
    const auto first = AnswerFind(QStringLiteral("Catégorie"), false, false, "course");
    ClgProcs.FindRecord(dialog, copy.Data.RaderaSource);
    QVERIFY(first->Dialog->Seen);
    QCOMPARE(FromAnsi(copy.Data.RaderaTable.FieldByName("CATEGORY").AsString()),
             QStringLiteral("Course"));

    const auto answer = AnswerFind(QStringLiteral("Catégorie"), false, false, "strat");
    CgrProcs.FindRecord(dialog, copy.Data.CategorySource);
    QVERIFY(answer->Dialog->Seen);
    QCOMPARE(answer->Offered, QStringList({"Catégorie"}));
    QCOMPARE(FromAnsi(copy.Data.CategoryTable.FieldByName("CATEGORY").AsString()),
             QStringLiteral("Stratégie"));

    const auto developers =
        AnswerFind(QStringLiteral("Développeur/Distributeur"), false, false, "naughty");
    DevProcs.FindRecord(dialog, copy.Data.DevdistSource);
    QCOMPARE(developers->Offered, QStringList({"Développeur/Distributeur"}));
    QCOMPARE(FromAnsi(copy.Data.DevdistTable.FieldByName("DEVDIST").AsString()),
             QStringLiteral("Naughty Dog"));
}

void TFindDialogTest::CancelLeavesTheRecord() {
    TCatalogueCopy copy;
    TTarnisDataSet& table = copy.Data.RaderaTable;
    table.First();
    const std::string before = table.FieldByName("TITLE").AsString();

    TFindDialog dialog;
    const auto answer = AnswerNextModal([](QWidget* Modal) {
        auto* dialog = qobject_cast<TFindDialog*>(Modal);
        if (dialog == nullptr) return;
        TypeText(dialog->SearchForEdit, "Worms");
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    ClgProcs.FindRecord(dialog, copy.Data.RaderaSource);
    QVERIFY(answer->Seen);
    QCOMPARE(table.FieldByName("TITLE").AsString(), before);
}

QTEST_MAIN(TFindDialogTest)
#include "dialogs_find_qtest.moc"
