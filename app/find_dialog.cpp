/*
 * Builds the find dialog's widgets and runs its search on a data source's dataset. The constructor
 * lays out the field list, search text, two option check boxes and the button box. ShowModal calls
 * FormShow to fill the field list and clear the text, runs the modal loop, and calls Search only
 * when the dialog was accepted. SearchFields and the combo box share indices: row i shows the
 * label of SearchFields[i], and Search uses the chosen row to pick that name back for Locate.
 */
#include "app/find_dialog.h"

#include "app/dialog_buttons.h"
#include "app/offered_fields.h"
#include "platform/ui/ansi_text.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

using namespace tarnis;

TFindDialog::TFindDialog(QWidget* Parent)
    : QDialog(Parent), SearchByComboBox(new QComboBox), SearchForEdit(new QLineEdit),
      CaseSensitiveCheckBox(new QCheckBox(QStringLiteral("Cas sensible"))),
      ExactMatchCheckBox(new QCheckBox(QStringLiteral("Réponse exacte"))),
      OkButton(new QPushButton(QStringLiteral("Oui"))),
      CancelButton(new QPushButton(QStringLiteral("Annuler"))) {
    setWindowTitle(QStringLiteral("Trouver"));
    // Together with SetFixedSize on the layout, this gives a dialog the user cannot resize.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    SearchByComboBox->setEditable(false);
    // Keeps the combo box about 24 characters wide even when the labels are short or the list is
    // empty.
    SearchByComboBox->setMinimumContentsLength(24);

    auto* fields = new QFormLayout;
    fields->addRow(QStringLiteral("Chercher par:"), SearchByComboBox);
    fields->addRow(QStringLiteral("Chercher pour:"), SearchForEdit);

    auto* options = new QHBoxLayout;
    options->addWidget(CaseSensitiveCheckBox);
    options->addWidget(ExactMatchCheckBox);
    options->addStretch();

    QDialogButtonBox* buttons = DialogButtons(*this, OkButton, CancelButton);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addLayout(options);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

// Without a TargetSource the result is null, which FormShow and Search both read as no target.
TDataSet* TFindDialog::TargetDataSet() const {
    return TargetSource != nullptr ? TargetSource->DataSet() : nullptr;
}

int TFindDialog::ShowModal() {
    FormShow();
    const int result = exec();
    // The search runs once the dialog is hidden, outside its event loop, so that
    // its errors reach the caller.
    if (result == QDialog::Accepted) Search();
    return result;
}

void TFindDialog::FormShow() {
    TDataSet* target = TargetDataSet();
    // The list is filled only while it is empty, so a list set by the caller, or one filled on an
    // earlier show, is kept on every later show.
    if (SearchFields.empty() && target != nullptr)
        SearchFields = OfferedFieldNames(*target, ShowAllFields);
    SearchByComboBox->clear();
    // With a target, each name is shown by its field's DisplayLabel, which FieldByName looks up.
    // Without a target, the raw name is shown.
    for (const std::string& name : SearchFields)
        SearchByComboBox->addItem(
            FromAnsi(target != nullptr ? target->FieldByName(name).DisplayLabel() : name));
    // Index -1 leaves nothing chosen for an empty list, and Search returns early on that.
    SearchByComboBox->setCurrentIndex(SearchFields.empty() ? -1 : 0);
    // Only the text is cleared here; the two check boxes keep their state from the last use.
    SearchForEdit->clear();
    SearchByComboBox->setFocus();
}

void TFindDialog::Search() {
    TDataSet* target = TargetDataSet();
    const int chosen = SearchByComboBox->currentIndex();
    // There is nothing to search without a target, a text and a chosen field.
    if (target == nullptr || SearchForEdit->text().isEmpty() || chosen < 0) return;
    // Each unchecked box adds one bit. Example: both boxes unchecked gives loCaseInsensitive |
    // loPartialKey.
    unsigned options = 0;
    if (!CaseSensitiveCheckBox->isChecked())
        options |= static_cast<unsigned>(TLocateOption::loCaseInsensitive);
    if (!ExactMatchCheckBox->isChecked())
        options |= static_cast<unsigned>(TLocateOption::loPartialKey);
    // The combo row indexes SearchFields directly, which holds because FormShow built the rows
    // from that same vector during this ShowModal. A successful Locate ends the search here.
    if (target->Locate(SearchFields.at(static_cast<size_t>(chosen)), ToAnsi(SearchForEdit->text()),
                       options))
        return;
    QApplication::beep();
    QMessageBox::information(parentWidget(), QStringLiteral("Information"),
                             QLatin1Char('"') + SearchForEdit->text() +
                                 QStringLiteral("\" not found."),
                             QMessageBox::Ok);
}
