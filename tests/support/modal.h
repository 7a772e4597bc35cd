// Answers the modal windows a command opens, as a user would: a test says what to
// do with the next modal window, then runs the command, which blocks in the modal's
// event loop until the answer closes it.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

namespace tarnis::test {

// What happened to one expected modal window.
struct ModalAnswer {
    bool Seen = false;    // a new modal window appeared and Answer ran on it
    QString Title;        // its window title
    QString Text;         // a message box's text; empty for other windows
    QString ClassName;    // its class (QMessageBox, or the dialog's own class)
};

// Polls the event loop every 10 ms for a visible modal window other than the one
// that was active when this was called, and runs Answer on it (once). Gives up
// after TimeoutMs. Returns at once; the result fills in when the window appears.
std::shared_ptr<ModalAnswer> AnswerNextModal(std::function<void(QWidget*)> Answer,
                                             int TimeoutMs = 5000);

// The usual answer to a message box: presses its button of that kind.
std::shared_ptr<ModalAnswer> AnswerNextMessageBox(QMessageBox::StandardButton Button,
                                                  int TimeoutMs = 5000);

} // namespace tarnis::test
