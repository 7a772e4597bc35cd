// What a control does with a failure of the dataset during a user's action (a key,
// a click, leaving a field): Qt's event handlers must not throw, so the control
// shows the message in a message box, as the program shows any other error.
#pragma once

#include <exception>

class QWidget;

namespace tarnis {

// A critical message box over Parent with the failure's message (ANSI text).
void ShowError(QWidget* Parent, const std::exception& Error);

} // namespace tarnis
