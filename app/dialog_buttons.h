// The row of accept and cancel buttons of the program's dialogs.
#pragma once

class QDialog;
class QDialogButtonBox;
class QPushButton;

// Ok becomes the dialog's default button and accepts it; Cancel rejects it, as
// the Esc key does. The box is for the caller's layout.
QDialogButtonBox* DialogButtons(QDialog& Dialog, QPushButton* Ok, QPushButton* Cancel);
