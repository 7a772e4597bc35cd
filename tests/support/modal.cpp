/*
 * Watches for the next modal window by polling on single-shot timers: AnswerNextModal notes which
 * modal was active and schedules Poll every 10 ms. Poll fills the shared ModalAnswer and runs
 * Answer once on a new visible modal, or counts RemainingMs down and reschedules itself. Each
 * timer lambda holds the Watch by shared_ptr, keeping it alive until polling stops. Polls run only
 * while an event loop runs, such as the modal's own.
 */
#include "support/modal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
#include <QTimer>

namespace tarnis::test {

namespace {

struct Watch {
    QPointer<QWidget> Before;
    std::function<void(QWidget*)> Answer;
    std::shared_ptr<ModalAnswer> Result;
    int RemainingMs = 0;
};

void Poll(std::shared_ptr<Watch> watch) {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal != nullptr && modal != watch->Before && modal->isVisible()) {
        watch->Result->Seen = true;
        watch->Result->Title = modal->windowTitle();
        watch->Result->ClassName = QString::fromLatin1(modal->metaObject()->className());
        if (auto* box = qobject_cast<QMessageBox*>(modal)) watch->Result->Text = box->text();
        watch->Answer(modal);
        return;
    }
    watch->RemainingMs -= 10;
    if (watch->RemainingMs > 0) QTimer::singleShot(10, [watch] { Poll(watch); });
}

} // namespace

std::shared_ptr<ModalAnswer> AnswerNextModal(std::function<void(QWidget*)> Answer,
                                             int TimeoutMs) {
    auto watch = std::make_shared<Watch>();
    watch->Before = QApplication::activeModalWidget();
    watch->Answer = std::move(Answer);
    watch->Result = std::make_shared<ModalAnswer>();
    watch->RemainingMs = TimeoutMs;
    QTimer::singleShot(10, [watch] { Poll(watch); });
    return watch->Result;
}

std::shared_ptr<ModalAnswer> AnswerNextMessageBox(QMessageBox::StandardButton Button,
                                                  int TimeoutMs) {
    return AnswerNextModal(
        [Button](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            // Any other kind of modal window is left open.
            if (box == nullptr) return;
            if (QAbstractButton* button = box->button(Button)) button->click();
        },
        TimeoutMs);
}

} // namespace tarnis::test
