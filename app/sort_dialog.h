// TSortDialog ("Sort"): chooses the index tag that orders a table.
//
//   Sorte Par:  [SortByComboBox  v]     pick only: SortCaptions
//               [Oui] [Annuler]         Oui is the default, Esc cancels
//
// ShowModal fills the list with SortCaptions, preselects the caption of the
// target's current IndexName (its position in SortTags, letter case ignored; no
// entry when the name is not there), shows the dialog and, when it closed with Oui
// and there is a target, sets the target's IndexName to the tag of the chosen
// position: the rows are reordered and the current record stays current. Oui with
// no entry chosen fails with "List index out of bounds (-1)" and leaves the order.
#pragma once

#include "dataset/tarnis_data_set.h"

#include <QDialog>

#include <string>
#include <vector>

class QComboBox;
class QPushButton;

class TSortDialog : public QDialog {
    Q_OBJECT

public:
    explicit TSortDialog(QWidget* Parent = nullptr);

    std::vector<std::string> SortTags;
    std::vector<std::string> SortCaptions; // one per tag, same order
    tarnis::TTarnisDataSet* TargetTable = nullptr;

    // Shows the dialog modally and sets the order on Oui; the dialog's result.
    int ShowModal();

    QComboBox* SortByComboBox;
    QPushButton* OkButton;
    QPushButton* CancelButton;

private:
    void FormShow();
    void SetOrder();
};
