// The filter form on a copy of the catalogue, driven as a user drives it: choices
// added to the condition with "&Ajouter", the condition applied with Ok.
#include "dialogs_fixture.h"

#include "app/filter_form.h"
#include "platform/db/database_error.h"
#include "platform/db/fields.h"
#include "support/modal.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include <functional>
#include <memory>
#include <vector>

using namespace tarnis;
using namespace tarnis::test;

namespace {

// One press of "&Ajouter": the field and operator chosen (empty: none) and the
// value typed.
struct TAddStep {
    QString Field;
    QString Operator;
    QString Value;
};

// The field and operator are chosen only when given, the value is typed, and &Ajouter must be
// enabled before the click; a failed QVERIFY returns from this helper only.
void Add(TFilterForm& Form, const TAddStep& Step) {
    if (!Step.Field.isEmpty()) QVERIFY(ChooseEntry(Form.FieldCombo, Step.Field));
    if (!Step.Operator.isEmpty()) QVERIFY(ChooseEntry(Form.OperatorCombo, Step.Operator));
    TypeText(Form.ValueEdit, Step.Value);
    QVERIFY(Form.AddBtn->isEnabled());
    QTest::mouseClick(Form.AddBtn, Qt::LeftButton);
}

struct TFormAnswer {
    // Filled by the modal answer; Seen and Title are read from it after ShowModal returns.
    std::shared_ptr<ModalAnswer> Form;
    QString Shown;           // the condition the form showed when it opened
    bool ShownCaseSensitive; // "Cas sensible" when it opened
    QString Built;           // the condition when Ok or Annuler was pressed
};

// Answers the next filter form: runs User on it, then presses Ok (or Esc).
std::shared_ptr<TFormAnswer> AnswerFilter(std::function<void(TFilterForm&)> User,
                                          bool Accept = true) {
    // Shared, so the handler, which runs during ShowModal, and the test both reach the fields
    // after it returns.
    auto answer = std::make_shared<TFormAnswer>();
    answer->Form = AnswerNextModal([=](QWidget* Modal) {
        auto* form = qobject_cast<TFilterForm*>(Modal);
        // Any other modal window is ignored by this handler.
        if (form == nullptr) return;
        answer->Shown = form->ConditionMemo->toPlainText();
        answer->ShownCaseSensitive = form->CaseSensitiveCheckBox->isChecked();
        User(*form);
        answer->Built = form->ConditionMemo->toPlainText();
        if (Accept)
            QTest::mouseClick(form->OkButton, Qt::LeftButton);
        else
            QTest::keyClick(form, Qt::Key_Escape);
    });
    return answer;
}

// Titles of the records the table shows unfiltered that Keep accepts, in order.
QStringList TitlesWhere(TTarnisDataSet& Table, const std::function<bool(TDataSet&)>& Keep) {
    QStringList titles;
    for (Table.First(); !Table.Eof(); Table.Next())
        if (Keep(Table)) titles << FromAnsi(Table.FieldByName("TITLE").AsString());
    return titles;
}

// Compares the field's stored string directly; the plain ASCII values used below need no
// conversion.
bool Is(TDataSet& Table, const char* Field, const char* Value) {
    return Table.FieldByName(Field).AsString() == Value;
}

} // namespace

class TFilterFormTest : public QObject {
    Q_OBJECT

private slots:
    void BuildsAndAppliesConditions();
    void ReopeningShowsTheCurrentCondition();
    void ClearingRemovesTheFilter();
    void RefusedConditionReachesTheUser();
    void ButtonsFollowTheChoices();
    void OffersEveryFieldSorted();
    void QuotesValuesByFieldKind_data();
    void QuotesValuesByFieldKind();
};

// Conditions built with the form's choices, and the records each must leave.
void TFilterFormTest::BuildsAndAppliesConditions() {
    using TKeep = std::function<bool(TDataSet&)>;
    struct TCase {
        const char* Name;
        std::vector<TAddStep> Steps;
        QString Condition;
        TKeep Keep;
    };
    // Each case lists the presses of &Ajouter and the text they must build: an operator with no
    // field or value adds only the connector or bracket, ET and OU become .AND. and .OR., text
    // values are quoted, and logical values become True or False, so "yes" gives True.
    const TCase cases[] = {
        {"logical, any word is true",
         {{"ANALOG", " = ", "yes"}},
         "ANALOG = True",
         [](TDataSet& T) { return T.FieldByName("ANALOG").AsBoolean(); }},
        {"logical False",
         {{"ANALOG", " = ", "False"}},
         "ANALOG = False",
         [](TDataSet& T) { return !T.FieldByName("ANALOG").AsBoolean(); }},
        {"text quoted",
         {{"TITLE", " = ", "Worms"}},
         "TITLE = 'Worms'",
         [](TDataSet& T) { return Is(T, "TITLE", "Worms"); }},
        {"text compared, accented",
         {{"CATEGORY", " >= ", "Stratégie"}},
         "CATEGORY >= 'Stratégie'",
         [](TDataSet& T) {
             // Compares as QStrings, so the expected titles follow QString's order of accented
             // letters.
             return FromAnsi(T.FieldByName("CATEGORY").AsString()) >= QStringLiteral("Stratégie");
         }},
        {"ET and OU chained",
         {{"ANALOG", " = ", "True"},
          {"", " ET ", ""},
          {"CATEGORY", " = ", "Course"},
          {"", " OU ", ""},
          {"CATEGORY", " = ", "Combat"}},
         "ANALOG = True .AND. CATEGORY = 'Course' .OR. CATEGORY = 'Combat'",
         [](TDataSet& T) {
             return (T.FieldByName("ANALOG").AsBoolean() && Is(T, "CATEGORY", "Course")) ||
                    Is(T, "CATEGORY", "Combat");
         }},
        {"brackets group OU before ET",
         {{"", "(", ""},
          {"CATEGORY", " = ", "Course"},
          {"", " OU ", ""},
          {"CATEGORY", " = ", "Combat"},
          {"", ")", ""},
          {"", " ET ", ""},
          {"DUALSHOCK", " <> ", "True"}},
         "(CATEGORY = 'Course' .OR. CATEGORY = 'Combat') .AND. DUALSHOCK <> True",
         [](TDataSet& T) {
             return (Is(T, "CATEGORY", "Course") || Is(T, "CATEGORY", "Combat")) &&
                    !T.FieldByName("DUALSHOCK").AsBoolean();
         }},
    };
    // Each case takes a fresh copy so the filter set by one case cannot affect the next.
    for (const TCase& c : cases) {
        qInfo("case: %s", c.Name);
        TCatalogueCopy copy;
        TTarnisDataSet& table = copy.Data.RaderaTable;
        const QStringList expected = TitlesWhere(table, c.Keep);
        // The condition must keep some records but not all, or the check of the filtered titles
        // would prove nothing.
        QVERIFY(!expected.isEmpty());
        QVERIFY(expected.size() < Column(table, "TITLE").size());

        TFilterForm form;
        form.TargetSource = &copy.Data.RaderaSource;
        const auto answer = AnswerFilter([&](TFilterForm& Form) {
            for (const TAddStep& step : c.Steps)
                Add(Form, step);
        });
        form.ShowModal();

        QVERIFY(answer->Form->Seen);
        QCOMPARE(answer->Form->Title, QStringLiteral("Filtrer"));
        // A table that was never filtered opens the form with an empty condition.
        QCOMPARE(answer->Shown, QString());
        QCOMPARE(answer->Built, c.Condition);
        QVERIFY(table.Filtered());
        QCOMPARE(FromAnsi(table.Filter()), c.Condition);
        // With the case box left as it opened, the filter compares letter case.
        QCOMPARE(table.FilterOptions() & foCaseInsensitive, 0u);
        QCOMPARE(Column(table, "TITLE"), expected);
        // After closing, the form holds no field entries; each opening fills them again.
        QCOMPARE(form.FieldCombo->count(), 0);
    }
}

void TFilterFormTest::ReopeningShowsTheCurrentCondition() {
    TCatalogueCopy copy;
    TTarnisDataSet& table = copy.Data.RaderaTable;
    TFilterForm form;
    form.TargetSource = &copy.Data.RaderaSource;

    // A typed condition, compared without letter case.
    const auto typed = AnswerFilter([](TFilterForm& Form) {
        TypeText(Form.ConditionMemo, "TITLE = 'worms'");
        SetMark(Form.CaseSensitiveCheckBox, false);
    });
    form.ShowModal();
    QVERIFY(typed->Form->Seen);
    // The case box starts checked; unchecking it sets foCaseInsensitive, so 'worms' matches the
    // title Worms.
    QVERIFY(typed->ShownCaseSensitive);
    QCOMPARE(table.FilterOptions(), unsigned(foCaseInsensitive));
    QCOMPARE(Column(table, "TITLE"), QStringList({"Worms"}));

    // Reopened: the condition and the case rule are shown; Annuler changes nothing.
    const auto reopened = AnswerFilter([](TFilterForm&) {}, false);
    form.ShowModal();
    // The form reads back the table's filter text and case option when it opens.
    QCOMPARE(reopened->Shown, QStringLiteral("TITLE = 'worms'"));
    QVERIFY(!reopened->ShownCaseSensitive);
    QCOMPARE(Column(table, "TITLE"), QStringList({"Worms"}));

    // An unfiltered table shows an empty condition, even with a stored text.
    table.SetFiltered(false);
    // Escape leaves the table as it is, so these cancelled openings only observe what the form
    // shows.
    const auto unfiltered = AnswerFilter([](TFilterForm&) {}, false);
    form.ShowModal();
    QCOMPARE(unfiltered->Shown, QString());
}

void TFilterFormTest::ClearingRemovesTheFilter() {
    TCatalogueCopy copy;
    TTarnisDataSet& table = copy.Data.RaderaTable;
    const QStringList all = Column(table, "TITLE");
    // The filter is set on the table directly, without the form, which must read it when opening.
    table.SetFilter("ANALOG = True");
    table.SetFiltered(true);
    QVERIFY(Column(table, "TITLE").size() < all.size());

    TFilterForm form;
    form.TargetSource = &copy.Data.RaderaSource;
    const auto answer = AnswerFilter([](TFilterForm& Form) {
        QVERIFY(Form.ClearBtn->isEnabled());
        // Clearing empties the condition and the choices, after which the clear button turns
        // itself off.
        QTest::mouseClick(Form.ClearBtn, Qt::LeftButton);
        QVERIFY(!Form.ClearBtn->isEnabled());
    });
    form.ShowModal();
    QCOMPARE(answer->Shown, QStringLiteral("ANALOG = True"));
    QCOMPARE(answer->Built, QString());
    // Ok with an empty condition turns filtering off and clears the filter text, bringing back
    // every title.
    QVERIFY(!table.Filtered());
    QCOMPARE(table.Filter(), std::string());
    QCOMPARE(Column(table, "TITLE"), all);
}

// A condition the engine refuses leaves ShowModal with the engine's message, which
// the program's error handler shows; the table stays filtered with no filter in
// force.
void TFilterFormTest::RefusedConditionReachesTheUser() {
    TCatalogueCopy copy;
    TTarnisDataSet& table = copy.Data.RaderaTable;
    const QStringList all = Column(table, "TITLE");
    // Errors are shown in a critical box, so ShowApplicationError below opens a box the test can
    // answer.
    SetApplicationErrorHandler([](const std::exception& Error) {
        QMessageBox::critical(nullptr, QStringLiteral("radera"), FromAnsi(Error.what()));
    });

    struct TCase {
        QString Typed;
        QString Message;
    };
    const TCase cases[] = {
        // ET typed into the memo is no operator: the engine takes it for a name.
        {"ANALOG = True ET DUALSHOCK = True", "There is no function for ET"},
        {"TITLE", "Filter expression must return boolean result"},
    };
    for (const TCase& c : cases) {
        TFilterForm form;
        form.TargetSource = &copy.Data.RaderaSource;
        const auto answer =
            AnswerFilter([&](TFilterForm& Form) { TypeText(Form.ConditionMemo, c.Typed); });
        std::shared_ptr<ModalAnswer> shown;
        try {
            // The engine's exception escapes ShowModal after the form has closed, as isVisible
            // below confirms.
            form.ShowModal();
            QFAIL(qPrintable("refused condition was taken: " + c.Typed));
        } catch (const std::exception& Error) {
            // As the main window's command does with what escapes it.
            shown = AnswerNextMessageBox(QMessageBox::Ok);
            ShowApplicationError(Error);
        }
        QVERIFY(answer->Form->Seen);
        QVERIFY(!form.isVisible());
        QVERIFY(shown->Seen);
        QCOMPARE(shown->Text, c.Message);
        // Every title is still listed although Filtered is on; SetFiltered(false) resets the
        // shared copy for the next case.
        QVERIFY(table.Filtered());
        QCOMPARE(Column(table, "TITLE"), all);
        table.SetFiltered(false);
    }
    // Clears the handler so it does not outlive this test.
    SetApplicationErrorHandler(nullptr);
}

// "&Supprimer tout" is off only when everything is empty; "&Ajouter" is on for a
// field, an operator and a value, or for ET, OU and the brackets alone.
void TFilterFormTest::ButtonsFollowTheChoices() {
    struct TCase {
        const char* Memo;
        const char* Field;
        const char* Operator;
        const char* Value;
        bool ClearEnabled;
        bool AddEnabled;
    };
    // Rows go from an empty form to full choices: any one entry enables clearing, a field, an
    // operator and a value are needed for adding, but ET, OU and either bracket enable adding
    // alone, even with a field and value also chosen.
    const TCase cases[] = {
        {"", "", "", "", false, false},
        {"x", "", "", "", true, false},
        {"", "TITLE", "", "", true, false},
        {"", "", " = ", "", true, false},
        {"", "", "", "Worms", true, false},
        {"", "TITLE", " = ", "", true, false},
        {"", "TITLE", "", "Worms", true, false},
        {"", "", " <> ", "Worms", true, false},
        {"", "TITLE", " = ", "Worms", true, true},
        {"", "TITLE", " >= ", "Worms", true, true},
        {"", "", " ET ", "", true, true},
        {"", "", " OU ", "", true, true},
        {"", "", "(", "", true, true},
        {"", "", ")", "", true, true},
        {"", "TITLE", ")", "Worms", true, true},
    };
    TCatalogueCopy copy;
    TFilterForm form;
    form.TargetSource = &copy.Data.RaderaSource;
    const auto answer = AnswerFilter(
        [&](TFilterForm& Form) {
            for (const TCase& c : cases) {
                const QString row =
                    QStringLiteral("%1|%2|%3|%4").arg(c.Memo, c.Field, c.Operator, c.Value);
                // Each row starts from an empty form: clear is pressed when enabled, and both
                // buttons must then be off.
                if (Form.ClearBtn->isEnabled()) QTest::mouseClick(Form.ClearBtn, Qt::LeftButton);
                QVERIFY2(!Form.ClearBtn->isEnabled() && !Form.AddBtn->isEnabled(), qPrintable(row));
                TypeText(Form.ConditionMemo, c.Memo);
                // An empty name in a row leaves that combo box unchosen.
                if (*c.Field) QVERIFY(ChooseEntry(Form.FieldCombo, c.Field));
                if (*c.Operator) QVERIFY(ChooseEntry(Form.OperatorCombo, c.Operator));
                TypeText(Form.ValueEdit, c.Value);
                QVERIFY2(Form.ClearBtn->isEnabled() == c.ClearEnabled, qPrintable(row));
                QVERIFY2(Form.AddBtn->isEnabled() == c.AddEnabled, qPrintable(row));
            }
        },
        false);
    // All rows run inside one opening of the form, which is then closed with Escape.
    form.ShowModal();
    QVERIFY(answer->Form->Seen);
}

void TFilterFormTest::OffersEveryFieldSorted() {
    TCatalogueCopy copy;
    TFilterForm form;
    form.TargetSource = &copy.Data.RaderaSource;
    QStringList offered, operators;
    const auto answer = AnswerFilter(
        [&](TFilterForm& Form) {
            for (int i = 0; i < Form.FieldCombo->count(); ++i)
                offered << Form.FieldCombo->itemText(i);
            for (int i = 0; i < Form.OperatorCombo->count(); ++i)
                operators << Form.OperatorCombo->itemText(i);
            // Neither combo box has a preselected entry, so the user must choose both.
            QCOMPARE(Form.FieldCombo->currentIndex(), -1);
            QCOMPARE(Form.OperatorCombo->currentIndex(), -1);
        },
        false);
    form.ShowModal();
    QVERIFY(answer->Form->Seen);
    // NOTES is hidden in the grid but offered here.
    QCOMPARE(offered, QStringList({"ANALOG", "CATEGORY", "DEVELOPER", "DISTRIBUTR", "DUALSHOCK",
                                   "MEMORYBLKS", "NOTES", "PLAYERS", "TITLE"}));
    // Operators keep their listed order, unsorted; comparison and ET/OU entries carry spaces
    // around them, the brackets do not.
    QCOMPARE(operators,
             QStringList({" = ", " < ", " > ", " <= ", " >= ", " <> ", " ET ", " OU ", "(", ")"}));
    // The list is empty again after closing, so the next opening can take FieldNames instead.
    QCOMPARE(form.FieldCombo->count(), 0);

    // Given names are offered instead, sorted as well.
    form.FieldNames = std::vector<std::string>{"TITLE", "ANALOG"};
    QStringList given;
    const auto again = AnswerFilter(
        [&](TFilterForm& Form) {
            for (int i = 0; i < Form.FieldCombo->count(); ++i)
                given << Form.FieldCombo->itemText(i);
        },
        false);
    form.ShowModal();
    QVERIFY(again->Form->Seen);
    // Given names replace the dataset's fields and are sorted: TITLE, ANALOG is offered as ANALOG,
    // TITLE.
    QCOMPARE(given, QStringList({"ANALOG", "TITLE"}));
}

void TFilterFormTest::QuotesValuesByFieldKind_data() {
    QTest::addColumn<int>("Kind"); // a TFieldType; -1: no field
    QTest::addColumn<QString>("Value");
    QTest::addColumn<QString>("Quoted");
    const auto kind = [](TFieldType Type) { return static_cast<int>(Type); };
    // Text, memo and date kinds, and no field at all, are quoted; numbers, logical and binary
    // values are left bare.
    QTest::newRow("text") << kind(TFieldType::ftString) << "x y"
                          << "'x y'";
    QTest::newRow("memo") << kind(TFieldType::ftMemo) << "x"
                          << "'x'";
    QTest::newRow("date") << kind(TFieldType::ftDate) << "01/02/1999"
                          << "'01/02/1999'";
    QTest::newRow("date and time") << kind(TFieldType::ftDateTime) << "1"
                                   << "'1'";
    QTest::newRow("no field") << -1 << "12"
                              << "'12'";
    QTest::newRow("16-bit") << kind(TFieldType::ftSmallint) << "12"
                            << "12";
    QTest::newRow("32-bit") << kind(TFieldType::ftInteger) << "-7"
                            << "-7";
    QTest::newRow("float") << kind(TFieldType::ftFloat) << "1.5"
                           << "1.5";
    // A logical value gives False only when it is exactly False; any other word, even false or no,
    // gives True.
    QTest::newRow("logical False") << kind(TFieldType::ftBoolean) << "False"
                                   << "False";
    QTest::newRow("logical false") << kind(TFieldType::ftBoolean) << "false"
                                   << "True";
    QTest::newRow("logical no") << kind(TFieldType::ftBoolean) << "no"
                                << "True";
    QTest::newRow("binary") << kind(TFieldType::ftBlob) << "ab"
                            << "ab";
}

void TFilterFormTest::QuotesValuesByFieldKind() {
    QFETCH(int, Kind);
    QFETCH(QString, Value);
    QFETCH(QString, Quoted);
    std::unique_ptr<TField> field;
    // No field is made for -1, so QuoteFilterValue receives nullptr; text fields are made 10
    // characters wide, the other kinds with size 0.
    if (Kind >= 0)
        field = CreateField(static_cast<TFieldType>(Kind),
                            static_cast<TFieldType>(Kind) == TFieldType::ftString ? 10 : 0);
    // The value goes in as ANSI bytes and the result is converted back before comparing.
    QCOMPARE(FromAnsi(QuoteFilterValue(field.get(), ToAnsi(Value))), Quoted);
}

// Creates the application object and runs every private slot, each _data slot feeding the test of
// the same name.
QTEST_MAIN(TFilterFormTest)
#include "dialogs_filter_qtest.moc"
