// TFilterForm ("Filtrer"): edits the filter condition of a table and applies it.
//
//   Filtrer Condition:
//   [ConditionMemo                                ]   free text
//   [x] Cas sensible                [&Supprimer tout]
//   Champ:          Opérateur:      Valeur:
//   [FieldCombo v]  [OperatorCombo v] [ValueEdit]   [&Ajouter]
//                                         [Ok] [Annuler]
//
// FieldCombo (pick only, sorted, 10 lines) offers FieldNames when given, otherwise
// the target's data fields (hidden ones too with ShowAllFields). OperatorCombo (pick
// only, 10 lines) holds exactly " = ", " < ", " > ", " <= ", " >= ", " <> ",
// " ET ", " OU ", "(", ")". "&Ajouter" appends to the condition, with no separator,
// the chosen field's name, the chosen operator and the value as QuoteFilterValue
// quotes it for that field; " ET " and " OU " append the expression language's
// " .AND. " and " .OR. ", which is what the engine understands.
//
// Buttons, updated on every change of the memo, the two lists and the value and
// when focus enters or leaves them: "&Supprimer tout" is disabled only when
// everything is empty; "&Ajouter" is enabled for a field, an operator and a value,
// or for one of the last four operators alone.
//
// ShowModal shows the target's condition (when it is filtered) and its case rule,
// then, when the form closed with Ok and there is a target: a condition sets Filter
// and then Filtered; an empty one clears Filtered and then Filter; "Cas sensible"
// removes case-insensitive from FilterOptions, its absence adds it. The dataset
// applies the filter on each of these changes; a condition the engine refuses
// reaches the caller of ShowModal with the engine's message, the table left
// Filtered with no filter in force. The field list is emptied whenever the form
// closes.
#pragma once

#include "dataset/tarnis_data_set.h"
#include "platform/db/data_source.h"

#include <QDialog>

#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// A value as the text of a filter condition, by the field's kind: texts, memos,
// dates, times and fields of unknown kind (also no field) in single quotes; a
// logical "False" when the value is exactly "False", else "True"; numbers and the
// other kinds as typed.
std::string QuoteFilterValue(const tarnis::TField* Field, const std::string& Value);

class TFilterForm : public QDialog {
    Q_OBJECT

public:
    explicit TFilterForm(QWidget* Parent = nullptr);

    // A data source on a TTarnisDataSet, whose filter the form edits.
    tarnis::TDataSource* TargetSource = nullptr;
    bool ShowAllFields = true;
    std::optional<std::vector<std::string>> FieldNames;

    // Shows the form modally and applies the condition on Ok; the form's result.
    int ShowModal();

    QPlainTextEdit* ConditionMemo;
    QCheckBox* CaseSensitiveCheckBox;
    QPushButton* ClearBtn;
    QComboBox* FieldCombo;
    QComboBox* OperatorCombo;
    QLineEdit* ValueEdit;
    QPushButton* AddBtn;
    QPushButton* OkButton;
    QPushButton* CancelButton;

    void done(int Result) override;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    tarnis::TTarnisDataSet* TargetTable() const;
    void FormShow();
    void AddBtnClick();
    void ClearBtnClick();
    void ClearChoices();
    void UpdateButtons();
    void ApplyCondition();
};
