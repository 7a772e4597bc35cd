// TRecordForm: what the three record forms share -- a modal dialog over one data
// source with the buttons Ok, Annuler and &Appliquer, and the rules for storing
// (posting) or dropping (cancelling) the record its controls change.
//
//   Ok          posts when editing (the source's state is edit or insert), closes
//   Annuler     closes (Esc presses it)
//   &Appliquer  posts when editing, then disables itself
//   closing     by any path (Ok, Annuler, Esc, the title bar): when editing, asks
//               "Do you want to save changes?" (Yes, No, Cancel): Yes posts and
//               closes, No cancels the change and closes, Cancel keeps the form
//               open with the change pending
//
// A failing post raises through the button's click: the application shows the
// message and the form stays open with the table still editing. The forms are
// created once and hidden between uses, so Apply keeps its state.
#pragma once

#include <QDialog>

class QHBoxLayout;
class QPushButton;

namespace tarnis {
class TDataSource;
}

class TRecordForm : public QDialog {
    Q_OBJECT
public:
    // The client area is fixed at Width x Height pixels; Apply starts enabled or not.
    TRecordForm(tarnis::TDataSource& Source, const QString& Caption, int Width, int Height,
                bool ApplyEnabled, QWidget* Parent);
    ~TRecordForm() override;

    void ButtonOKClick();
    void ButtonApplyClick();
    // Asks about a pending change; true when the form may close.
    bool CloseQuery();
    // Every way of closing without Ok (Annuler, Esc, the title bar's close button)
    // ends here.
    void reject() override;

    QPushButton* ButtonOK;
    QPushButton* ButtonCancel;
    QPushButton* ButtonApply;

protected:
    bool Editing() const;
    // The row of buttons, right-aligned, for the form's own layout.
    QHBoxLayout* ButtonRow() const { return buttonRow_; }

private:
    tarnis::TDataSource& source_;
    QHBoxLayout* buttonRow_;
};
