/*
 * Binds a QLineEdit to one field of the active record. The link's data-change notice shows the
 * field's text through ShowField. The user's first edit puts the dataset into edit, and the link's
 * update-data notice writes the text back through WriteField, for example when focus-out calls
 * UpdateRecord. showing_ marks text that the control sets itself, so UserEdited does not take it
 * for the user's. Escape while modified calls Reset.
 */
#include "platform/ui/db_edit.h"

#include "platform/db/data_set.h"
#include "platform/ui/ansi_text.h"
#include "platform/ui/field_data_link.h"
#include "platform/ui/show_error.h"

#include <QKeyEvent>

namespace tarnis {

TDBEdit::TDBEdit(QWidget* Parent) : QLineEdit(Parent) {
    link_->OnDataChange = [this] { ShowField(); };
    link_->OnUpdateData = [this] { WriteField(); };
    connect(this, &QLineEdit::textEdited, this, &TDBEdit::UserEdited);
    connect(this, &QLineEdit::textChanged, this, [this] { emit Change(); });
}

TDBEdit::~TDBEdit() = default;

void TDBEdit::ShowField() {
    showing_ = true;
    const TField* field = link_->Field();
    setMaxLength(field != nullptr && field->DataType() == TFieldType::ftString ? field->Size()
                                                                               : 32767);
    setText(field != nullptr ? FromAnsi(field->AsString()) : QString());
    showing_ = false;
}

void TDBEdit::UserEdited(const QString& Text) {
    // Once the link is modified, the dataset is already in edit, so later keystrokes only keep the
    // link marked.
    if (showing_ || link_->Modified()) {
        if (!showing_) link_->SetModified();
        return;
    }
    // Entering edit state fetches the record again, and the link shows the field's
    // stored text: the user's text goes back over it.
    const int cursor = cursorPosition();
    bool editing = false;
    try {
        editing = link_->Edit();
    } catch (const std::exception& error) {
        ShowError(this, error);
    }
    if (!editing) {
        link_->Reset();
        return;
    }
    showing_ = true;
    setText(Text);
    setCursorPosition(cursor);
    showing_ = false;
    link_->SetModified();
}

void TDBEdit::WriteField() {
    if (TField* field = link_->Field()) field->SetAsString(ToAnsi(text()));
}

void TDBEdit::focusOutEvent(QFocusEvent* Event) {
    if (link_->Modified()) {
        try {
            link_->UpdateRecord();
        } catch (const std::exception& error) {
            ShowError(this, error);
        }
    }
    QLineEdit::focusOutEvent(Event);
}

void TDBEdit::keyPressEvent(QKeyEvent* Event) {
    // Escape drops the change not yet written and shows the field's value again.
    if (Event->key() == Qt::Key_Escape && link_->Modified()) {
        link_->Reset();
        selectAll();
        return;
    }
    QLineEdit::keyPressEvent(Event);
}

} // namespace tarnis
