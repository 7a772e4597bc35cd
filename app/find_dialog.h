// TFindDialog ("Trouver"): finds a record of a data source's dataset by the value
// of one field.
//
//   Chercher par:   [SearchByComboBox  v]     pick only: the fields' display labels
//   Chercher pour:  [SearchForEdit      ]
//   [ ] Cas sensible   [ ] Réponse exacte     kept from one use to the next
//                          [Oui] [Annuler]    Oui is the default, Esc cancels
//
// ShowModal prepares the lists, shows the dialog and, when it closed with Oui,
// there is a target and the text is not empty, runs the dataset's Locate on the
// chosen field with the text and these options:
//
//   Cas sensible   Réponse exacte   Locate options
//   checked        checked          none (a tag keyed on the field is used)
//   checked        not checked      partial key
//   not checked    checked          case-insensitive
//   not checked    not checked      case-insensitive, partial key
//
// A match becomes the current record. Nothing found: a beep and the information
// message "<text>" not found. (the dialog is already hidden); the current record
// stays. Errors of the search reach the caller of ShowModal.
#pragma once

#include "platform/db/data_source.h"

#include <QDialog>

#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

class TFindDialog : public QDialog {
    Q_OBJECT

public:
    explicit TFindDialog(QWidget* Parent = nullptr);

    // The field names offered, in the order shown. Left empty, ShowModal fills it
    // from the target's fields (visible ones, or all with ShowAllFields).
    std::vector<std::string> SearchFields;
    tarnis::TDataSource* TargetSource = nullptr;
    bool ShowAllFields = false;

    // Shows the dialog modally and runs the search on Oui; the dialog's result.
    int ShowModal();

    QComboBox* SearchByComboBox;
    QLineEdit* SearchForEdit;
    QCheckBox* CaseSensitiveCheckBox;
    QCheckBox* ExactMatchCheckBox;
    QPushButton* OkButton;
    QPushButton* CancelButton;

private:
    tarnis::TDataSet* TargetDataSet() const;
    void FormShow();
    void Search();
};
