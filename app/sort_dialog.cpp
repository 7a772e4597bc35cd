/*
 * Implements the sort dialog: the constructor lays out the caption list and the button pair;
 * ShowModal refills and preselects the list from the public SortCaptions, SortTags and
 * TargetTable, runs the modal loop and applies the chosen tag only after exec returns Accepted.
 * Callers set those three fields before each ShowModal; with TargetTable null the list still fills
 * but nothing is preselected or changed.
 */
#include "app/sort_dialog.h"

#include "app/dialog_buttons.h"
#include "platform/code_page.h"
#include "platform/ui/ansi_text.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <cassert>
#include <stdexcept>

using namespace tarnis;

TSortDialog::TSortDialog(QWidget* Parent)
    : QDialog(Parent), SortByComboBox(new QComboBox),
      OkButton(new QPushButton(QStringLiteral("Oui"))),
      CancelButton(new QPushButton(QStringLiteral("Annuler"))) {
    setWindowTitle(QStringLiteral("Sort"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    SortByComboBox->setEditable(false);
    // The list is sized for at least 24 characters, so short captions do not shrink the fixed-size
    // dialog.
    SortByComboBox->setMinimumContentsLength(24);

    auto* fields = new QFormLayout;
    fields->addRow(QStringLiteral("Sorte Par:"), SortByComboBox);

    QDialogButtonBox* buttons = DialogButtons(*this, OkButton, CancelButton);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(buttons);
    // SetFixedSize makes the dialog take its layout's size hint and stops the user resizing it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

int TSortDialog::ShowModal() {
    FormShow();
    const int result = exec();
    // The order changes once the dialog is hidden, outside its event loop, so that
    // errors reach the caller.
    if (result == QDialog::Accepted) SetOrder();
    return result;
}

void TSortDialog::FormShow() {
    // A caption per tag: the preselection is a position in both lists.
    assert(SortCaptions.size() == SortTags.size());
    SortByComboBox->clear();
    for (const std::string& caption : SortCaptions)
        SortByComboBox->addItem(FromAnsi(caption));
    // Example: tags TITLE, CATEGORY with IndexName "category" match at i = 1, since the comparison
    // ignores letter case; no match leaves -1, which shows no entry.
    int current = -1;
    if (TargetTable != nullptr)
        for (size_t i = 0; i < SortTags.size() && current < 0; ++i)
            if (AnsiCompareText(SortTags[i], TargetTable->IndexName()) == 0)
                current = static_cast<int>(i);
    SortByComboBox->setCurrentIndex(current);
    SortByComboBox->setFocus();
}

void TSortDialog::SetOrder() {
    if (TargetTable == nullptr) return;
    const int chosen = SortByComboBox->currentIndex();
    // -1 (nothing chosen) or a position past the tags throws before the target's order is touched.
    if (chosen < 0 || static_cast<size_t>(chosen) >= SortTags.size())
        throw std::out_of_range("List index out of bounds (" + std::to_string(chosen) + ")");
    TargetTable->SetIndexName(SortTags[static_cast<size_t>(chosen)]);
}
