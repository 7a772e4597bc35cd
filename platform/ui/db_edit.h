// TDBEdit: a one-line text control showing one field of the active record.
//
// It shows the field's text; the user's first change puts the dataset into edit
// (when that fails, the field's text comes back). The text is written into the
// field when the record is posted and when the control loses focus. MaxLength is
// the field's size for text fields.
#pragma once

#include "platform/ui/db_field_control.h"

#include <QLineEdit>

#include <memory>
#include <string>

namespace tarnis {

class TDataSource;
class TField;
class TFieldDataLink;

class TDBEdit : public QLineEdit, public TDBFieldControl {
    Q_OBJECT
public:
    explicit TDBEdit(QWidget* Parent = nullptr);
    ~TDBEdit() override;

signals:
    // The shown text changed: the user typed, or another record is shown.
    void Change();

protected:
    void focusOutEvent(QFocusEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;

private:
    void ShowField();
    void UserEdited(const QString& Text);
    void WriteField();

    bool showing_ = false;
};

} // namespace tarnis
