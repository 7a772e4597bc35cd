/*
 * Shows a failure as a critical box titled with the application's display name, the message
 * converted from ANSI.
 */
#include "platform/ui/show_error.h"

#include "platform/ui/ansi_text.h"

#include <QApplication>
#include <QMessageBox>

namespace tarnis {

void ShowError(QWidget* Parent, const std::exception& Error) {
    QMessageBox::critical(Parent, QApplication::applicationDisplayName(), FromAnsi(Error.what()));
}

} // namespace tarnis
