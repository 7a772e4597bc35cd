/*
 * Places the given Ok and Cancel buttons in a new button box whose accept and reject roles drive
 * the dialog's accept and reject slots.
 */
#include "app/dialog_buttons.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>

QDialogButtonBox* DialogButtons(QDialog& Dialog, QPushButton* Ok, QPushButton* Cancel) {
    Ok->setDefault(true);
    auto* buttons = new QDialogButtonBox;
    buttons->addButton(Ok, QDialogButtonBox::AcceptRole);
    buttons->addButton(Cancel, QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &Dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &Dialog, &QDialog::reject);
    return buttons;
}
