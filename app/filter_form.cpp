/*
 * Implements a dialog that builds a dataset filter condition from pieces and applies it to the
 * table behind TargetSource. ShowModal calls FormShow, which fills the field list and loads the
 * current condition and case rule. It then runs the dialog and calls ApplyCondition only after an
 * accepted close. While the dialog runs, AddBtnClick appends field, operator and quoted value to
 * the memo, ClearChoices resets the three pickers, and UpdateButtons recomputes both action
 * buttons after each edit and focus change. done empties the field list on every close.
 */
#include "app/filter_form.h"

#include "app/dialog_buttons.h"
#include "app/offered_fields.h"
#include "platform/code_page.h"
#include "platform/ui/ansi_text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

using namespace tarnis;

namespace {

// The operator list: what it shows, and what "&Ajouter" appends for it. The
// French connectors stay in the list but append the expression language's own
// operators, since the engine knows no ET or OU.
struct TFilterOperator {
    const char* Entry;
    const char* Appended;
};

// Indices 0 to 5 are comparisons that need a field and a value; 6 to 9 are connectors and
// brackets.
constexpr std::array<TFilterOperator, 10> FilterOperators{{{" = ", " = "},
                                                           {" < ", " < "},
                                                           {" > ", " > "},
                                                           {" <= ", " <= "},
                                                           {" >= ", " >= "},
                                                           {" <> ", " <> "},
                                                           {" ET ", " .AND. "},
                                                           {" OU ", " .OR. "},
                                                           {"(", "("},
                                                           {")", ")"}}};

// From this position on, an operator is added on its own (connectors, brackets).
constexpr int FirstLoneOperator = 6;

} // namespace

std::string QuoteFilterValue(const TField* Field, const std::string& Value) {
    // A null field is treated like an unknown kind, so the value is quoted.
    switch (Field != nullptr ? Field->DataType() : TFieldType::ftUnknown) {
    case TFieldType::ftUnknown:
    case TFieldType::ftString:
    case TFieldType::ftMemo:
    case TFieldType::ftDate:
    case TFieldType::ftDateTime:
        // For example, abc becomes 'abc'; quotes inside the value are not escaped.
        return "'" + Value + "'";
    case TFieldType::ftBoolean:
        // The test is exact, so "false" or "FALSE" yields True.
        return Value == "False" ? "False" : "True";
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftFloat:
    case TFieldType::ftBlob:
        // These kinds fall through to return the value unchanged, for example 12 stays 12.
        break;
    }
    return Value;
}

TFilterForm::TFilterForm(QWidget* Parent)
    : QDialog(Parent), ConditionMemo(new QPlainTextEdit),
      CaseSensitiveCheckBox(new QCheckBox(QStringLiteral("Cas sensible"))),
      ClearBtn(new QPushButton(QStringLiteral("&Supprimer tout"))), FieldCombo(new QComboBox),
      OperatorCombo(new QComboBox), ValueEdit(new QLineEdit),
      AddBtn(new QPushButton(QStringLiteral("&Ajouter"))),
      OkButton(new QPushButton(QStringLiteral("Ok"))),
      CancelButton(new QPushButton(QStringLiteral("Annuler"))) {
    setWindowTitle(QStringLiteral("Filtrer"));
    // Tab moves focus instead of inserting a tab into the condition.
    ConditionMemo->setTabChangesFocus(true);
    FieldCombo->setEditable(false);
    FieldCombo->setMaxVisibleItems(10);
    FieldCombo->setMinimumContentsLength(12);
    OperatorCombo->setEditable(false);
    OperatorCombo->setMaxVisibleItems(10);
    for (const TFilterOperator& entry : FilterOperators)
        OperatorCombo->addItem(QString::fromLatin1(entry.Entry));
    // -1 leaves no operator chosen, which disables both action buttons.
    OperatorCombo->setCurrentIndex(-1);
    // Ok stays the default button: Enter in the value box closes the form.
    ClearBtn->setAutoDefault(false);
    AddBtn->setAutoDefault(false);

    auto* conditionLabel = new QLabel(QStringLiteral("Filtrer Condition:"));
    conditionLabel->setBuddy(ConditionMemo);
    auto* clearRow = new QHBoxLayout;
    clearRow->addWidget(CaseSensitiveCheckBox);
    clearRow->addStretch();
    clearRow->addWidget(ClearBtn);

    auto* choices = new QGridLayout;
    choices->addWidget(new QLabel(QStringLiteral("Champ:")), 0, 0);
    choices->addWidget(new QLabel(QStringLiteral("Opérateur:")), 0, 1);
    choices->addWidget(new QLabel(QStringLiteral("Valeur:")), 0, 2);
    choices->addWidget(FieldCombo, 1, 0);
    choices->addWidget(OperatorCombo, 1, 1);
    choices->addWidget(ValueEdit, 1, 2);
    choices->addWidget(AddBtn, 1, 3);
    // Only the value column grows when the dialog widens.
    choices->setColumnStretch(2, 1);

    QDialogButtonBox* buttons = DialogButtons(*this, OkButton, CancelButton);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(conditionLabel);
    layout->addWidget(ConditionMemo);
    layout->addLayout(clearRow);
    layout->addLayout(choices);
    layout->addWidget(buttons);
    resize(480, 300);

    connect(AddBtn, &QPushButton::clicked, this, &TFilterForm::AddBtnClick);
    connect(ClearBtn, &QPushButton::clicked, this, &TFilterForm::ClearBtnClick);
    connect(ConditionMemo, &QPlainTextEdit::textChanged, this, &TFilterForm::UpdateButtons);
    connect(FieldCombo, &QComboBox::currentIndexChanged, this, &TFilterForm::UpdateButtons);
    connect(OperatorCombo, &QComboBox::currentIndexChanged, this, &TFilterForm::UpdateButtons);
    connect(ValueEdit, &QLineEdit::textChanged, this, &TFilterForm::UpdateButtons);
    // Focus changes on the two buttons trigger UpdateButtons through eventFilter.
    AddBtn->installEventFilter(this);
    ClearBtn->installEventFilter(this);
    // Sets the initial enabled state before anything is shown.
    UpdateButtons();
}

TTarnisDataSet* TFilterForm::TargetTable() const {
    // A source on another kind of dataset gives null, and every use of the target then skips it.
    return TargetSource != nullptr ? dynamic_cast<TTarnisDataSet*>(TargetSource->DataSet())
                                   : nullptr;
}

int TFilterForm::ShowModal() {
    FormShow();
    const int result = exec();
    // The filter changes once the form is hidden, outside its event loop, so that
    // a condition the engine refuses reaches the caller with the engine's message.
    if (result == QDialog::Accepted) ApplyCondition();
    return result;
}

void TFilterForm::done(int Result) {
    QDialog::done(Result);
    // Runs after the base done, on Ok, cancel or Esc alike.
    FieldCombo->clear();
}

bool TFilterForm::eventFilter(QObject* Watched, QEvent* Event) {
    if ((Watched == AddBtn || Watched == ClearBtn) &&
        (Event->type() == QEvent::FocusIn || Event->type() == QEvent::FocusOut))
        UpdateButtons();
    return QDialog::eventFilter(Watched, Event);
}

void TFilterForm::FormShow() {
    TTarnisDataSet* target = TargetTable();
    std::vector<std::string> names;
    // An engaged FieldNames wins even when it is empty, leaving the list empty.
    if (FieldNames)
        names = *FieldNames;
    else if (target != nullptr)
        names = OfferedFieldNames(*target, ShowAllFields);
    // Names are ordered with AnsiCompareText rather than by byte order.
    std::sort(names.begin(), names.end(),
              [](const std::string& A, const std::string& B) { return AnsiCompareText(A, B) < 0; });
    FieldCombo->clear();
    for (const std::string& name : names)
        FieldCombo->addItem(FromAnsi(name));

    // An unfiltered table shows an empty memo even when its Filter text is set.
    ConditionMemo->setPlainText(target != nullptr && target->Filtered() ? FromAnsi(target->Filter())
                                                                        : QString());
    // With no target, the box starts checked.
    CaseSensitiveCheckBox->setChecked(target == nullptr ||
                                      target->FilterOptions() != foCaseInsensitive);
    ClearChoices();
    UpdateButtons();
    FieldCombo->setFocus();
}

void TFilterForm::AddBtnClick() {
    QString addition;
    // Example: TITLE, " = " and abc on a text field append "TITLE = 'abc'" directly to the end of
    // the memo, with only the spaces the operator carries.
    if (FieldCombo->currentIndex() >= 0) addition += FieldCombo->currentText();
    if (const int chosen = OperatorCombo->currentIndex(); chosen >= 0)
        addition += QString::fromLatin1(FilterOperators.at(static_cast<size_t>(chosen)).Appended);
    if (!ValueEdit->text().isEmpty()) {
        TTarnisDataSet* target = TargetTable();
        // The field is looked up by its ANSI name; when no field is chosen or the name is not
        // found, the value is quoted as text.
        const TField* field = target != nullptr && FieldCombo->currentIndex() >= 0
                                  ? target->FindField(ToAnsi(FieldCombo->currentText()))
                                  : nullptr;
        addition += FromAnsi(QuoteFilterValue(field, ToAnsi(ValueEdit->text())));
    }
    // Replacing the text fires textChanged, which runs UpdateButtons.
    ConditionMemo->setPlainText(ConditionMemo->toPlainText() + addition);
    ClearChoices();
    FieldCombo->setFocus();
}

void TFilterForm::ClearBtnClick() {
    ConditionMemo->clear();
    ClearChoices();
    FieldCombo->setFocus();
}

// Resetting the pickers fires their change signals, so the buttons update as well.
void TFilterForm::ClearChoices() {
    FieldCombo->setCurrentIndex(-1);
    OperatorCombo->setCurrentIndex(-1);
    ValueEdit->clear();
}

void TFilterForm::UpdateButtons() {
    const bool field = FieldCombo->currentIndex() >= 0;
    const int chosen = OperatorCombo->currentIndex();
    const bool value = !ValueEdit->text().isEmpty();
    ClearBtn->setEnabled(!ConditionMemo->toPlainText().isEmpty() || field || chosen >= 0 || value);
    // For example, field, " < " and a value enable it; "(" alone enables it; a field with " = "
    // but no value does not.
    AddBtn->setEnabled((field && chosen >= 0 && value) || chosen >= FirstLoneOperator);
}

void TFilterForm::ApplyCondition() {
    TTarnisDataSet* target = TargetTable();
    // Without a target, an accepted form changes nothing.
    if (target == nullptr) return;
    const std::string condition = ToAnsi(ConditionMemo->toPlainText());
    // A condition sets Filter before Filtered; an empty one turns filtering off before clearing
    // the text.
    if (!condition.empty()) {
        target->SetFilter(condition);
        target->SetFiltered(true);
    } else {
        target->SetFiltered(false);
        target->SetFilter(std::string());
    }
    // Only the case-insensitive bit is cleared or set; other filter options are kept.
    if (CaseSensitiveCheckBox->isChecked())
        target->SetFilterOptions(target->FilterOptions() & ~foCaseInsensitive);
    else
        target->SetFilterOptions(target->FilterOptions() | foCaseInsensitive);
}
