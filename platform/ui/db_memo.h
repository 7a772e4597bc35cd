// TDBMemo: a multi-line text control showing a memo field of the active record.
//
// It shows the field's text (ANSI after the dataset's translation); the user's
// first change puts the dataset into edit, and the text is written into the field
// when the record is posted (the dataset's memo stream stores it in the memo file
// before the record) -- not on leaving the control, so that a change the user then
// cancels never reaches the memo file. Lines end in CR LF in the field, LF in the
// control.
#pragma once

#include "platform/ui/db_field_control.h"

#include <QPlainTextEdit>

#include <memory>
#include <string>

namespace tarnis {

class TDataSource;
class TField;
class TFieldDataLink;

class TDBMemo : public QPlainTextEdit, public TDBFieldControl {
    Q_OBJECT
public:
    explicit TDBMemo(QWidget* Parent = nullptr);
    ~TDBMemo() override;

signals:
    // The shown text changed: the user typed, or another record is shown.
    void Change();

private:
    void ShowField();
    void UserEdited();
    void WriteField();

    bool showing_ = false;
};

} // namespace tarnis
