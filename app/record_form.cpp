/*
 * Implements the behaviour the record forms share: the constructor builds the fixed-size modal
 * dialog and its three buttons, and Annuler, Esc and the title bar all go through reject to
 * CloseQuery, which reads the source's state to decide whether to post, cancel or keep the form
 * open. Ok posts first when editing, so when that post succeeds the source is no longer editing
 * and CloseQuery lets the form close without asking.
 */
#include "app/record_form.h"

#include "platform/db/data_source.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>

TRecordForm::TRecordForm(tarnis::TDataSource& Source, const QString& Caption, int Width, int Height,
                         bool ApplyEnabled, QWidget* Parent)
    : QDialog(Parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      source_(Source) {
    setWindowTitle(Caption);
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    // Subclass layouts must fit inside this fixed size; the dialog cannot be resized to make room.
    setFixedSize(Width, Height);
    setModal(true);

    ButtonOK = new QPushButton(QStringLiteral("Ok"), this);
    ButtonCancel = new QPushButton(QStringLiteral("Annuler"), this);
    ButtonApply = new QPushButton(QStringLiteral("&Appliquer"), this);
    ButtonApply->setEnabled(ApplyEnabled);
    // Enter does not press a button unless a form makes one its default.
    for (QPushButton* button : {ButtonOK, ButtonCancel, ButtonApply})
        button->setAutoDefault(false);
    connect(ButtonOK, &QPushButton::clicked, this, &TRecordForm::ButtonOKClick);
    // Routed through the overridden reject, so Annuler also asks about a pending change.
    connect(ButtonCancel, &QPushButton::clicked, this, &TRecordForm::reject);
    connect(ButtonApply, &QPushButton::clicked, this, &TRecordForm::ButtonApplyClick);

    // Created without a parent; a subclass adds it to its own layout through ButtonRow, which then
    // takes ownership.
    buttonRow_ = new QHBoxLayout;
    buttonRow_->addStretch();
    buttonRow_->addWidget(ButtonOK);
    buttonRow_->addWidget(ButtonCancel);
    buttonRow_->addWidget(ButtonApply);
}

TRecordForm::~TRecordForm() = default;

bool TRecordForm::Editing() const {
    const tarnis::TDataSetState state = source_.State();
    return state == tarnis::TDataSetState::dsEdit || state == tarnis::TDataSetState::dsInsert;
}

void TRecordForm::ButtonOKClick() {
    // If Post raises, accept is never reached and the form stays open with the table still
    // editing.
    if (Editing()) source_.DataSet()->Post();
    if (CloseQuery()) accept();
}

void TRecordForm::ButtonApplyClick() {
    if (Editing()) source_.DataSet()->Post();
    // Disabled even when nothing was posted.
    ButtonApply->setEnabled(false);
}

bool TRecordForm::CloseQuery() {
    if (!Editing()) return true;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Warning"),
                    QStringLiteral("Do you want to save changes?"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
    // Any result other than Yes or No, such as Cancel or Esc on the box, keeps the form open.
    switch (box.exec()) {
    case QMessageBox::Yes:
        source_.DataSet()->Post();
        return true;
    case QMessageBox::No:
        source_.DataSet()->Cancel();
        return true;
    default:
        return false;
    }
}

void TRecordForm::reject() {
    // Only when CloseQuery allows it does the base reject hide the dialog with the Rejected
    // result.
    if (CloseQuery()) QDialog::reject();
}
