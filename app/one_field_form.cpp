/*
 * Builds the one-edit record form on top of TRecordForm: an edit bound to one field of the source,
 * its label, then a stretch and the shared button row at the bottom.
 */
#include "app/one_field_form.h"

#include "platform/ui/db_edit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TOneFieldForm::TOneFieldForm(tarnis::TDataSource& Source, const QString& Caption,
                             const QString& Label, const std::string& Field, QWidget* Parent)
    : TRecordForm(Source, Caption, 392, 113, true, Parent) {
    edit_ = new tarnis::TDBEdit(this);
    edit_->SetDataSource(&Source);
    edit_->SetDataField(Field);
    auto* label = new QLabel(Label, this);
    // The buddy lets a mnemonic in the label text move focus to the edit.
    label->setBuddy(edit_);
    ButtonOK->setDefault(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(label);
    layout->addWidget(edit_);
    layout->addStretch();
    layout->addLayout(ButtonRow());
}

TOneFieldForm::~TOneFieldForm() = default;

void TOneFieldForm::showEvent(QShowEvent* Event) {
    TRecordForm::showEvent(Event);
    // Focus is set after the base show handling and on every show, including re-showing the reused
    // hidden form.
    edit_->setFocus();
}
