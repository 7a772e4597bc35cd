// TDBCheckBox: a check box showing a logical field of the active record (or, for
// another kind of field, whether its text is ValueChecked). A click puts the
// dataset into edit and writes the new value at once.
#pragma once

#include "platform/ui/db_field_control.h"

#include <QCheckBox>

#include <memory>
#include <string>

namespace tarnis {

class TDataSource;
class TField;
class TFieldDataLink;

class TDBCheckBox : public QCheckBox, public TDBFieldControl {
    Q_OBJECT
public:
    explicit TDBCheckBox(QWidget* Parent = nullptr);
    ~TDBCheckBox() override;

    // Texts of a checked and an unchecked non-logical field (ANSI).
    std::string ValueChecked = "True";
    std::string ValueUnchecked = "False";

signals:
    // The user clicked the box.
    void Click();

private:
    void ShowField();
    void UserClicked();
    void WriteField();

    bool showing_ = false;
};

} // namespace tarnis
