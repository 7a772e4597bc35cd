/*
 * Binds a plain text editor to one field through its data link: the link's data-change callback
 * refills the editor, the user's first change asks for edit state, and the link's update callback
 * writes the text back. The showing_ flag tells refills from typing; Change is emitted for both.
 */
#include "platform/ui/db_memo.h"

#include "platform/db/data_set.h"
#include "platform/ui/ansi_text.h"
#include "platform/ui/field_data_link.h"
#include "platform/ui/show_error.h"

#include <QScrollBar>
#include <QTextCursor>

namespace tarnis {

TDBMemo::TDBMemo(QWidget* Parent) : QPlainTextEdit(Parent) {
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    link_->OnDataChange = [this] { ShowField(); };
    link_->OnUpdateData = [this] { WriteField(); };
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (!showing_) UserEdited();
        emit Change();
    });
}

TDBMemo::~TDBMemo() = default;

// Memo texts end their lines with CR LF; the control works with LF alone.
void TDBMemo::ShowField() {
    // Set while the text is replaced, so the textChanged handler does not count the refill as
    // typing.
    showing_ = true;
    const TField* field = link_->Field();
    QString text = field != nullptr ? FromAnsi(field->AsString()) : QString();
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    setPlainText(text);
    showing_ = false;
}

void TDBMemo::UserEdited() {
    // Only the first change after a display asks for edit state; later changes find Modified set
    // and return here.
    if (link_->Modified()) return;
    // Entering edit state fetches the record again and shows the stored text: the
    // user's text goes back over it.
    const QString text = toPlainText();
    const int cursor = textCursor().position();
    const int scroll = verticalScrollBar()->value();
    bool editing = false;
    try {
        editing = link_->Edit();
    } catch (const std::exception& error) {
        ShowError(this, error);
    }
    // When edit is refused or throws, Reset clears the flag and its OnDataChange shows the field's
    // value again, discarding the keystroke.
    if (!editing) {
        link_->Reset();
        return;
    }
    showing_ = true;
    setPlainText(text);
    QTextCursor place = textCursor();
    place.setPosition(cursor);
    setTextCursor(place);
    verticalScrollBar()->setValue(scroll);
    showing_ = false;
    link_->SetModified();
}

void TDBMemo::WriteField() {
    TField* field = link_->Field();
    if (field == nullptr) return;
    QString text = toPlainText();
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    field->SetAsString(ToAnsi(text));
}

} // namespace tarnis
