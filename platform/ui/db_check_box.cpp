/*
 * Binds a QCheckBox to one field of the active record through the TFieldDataLink inherited from
 * TDBFieldControl. The link's data-change notice calls ShowField, and its update-data notice calls
 * WriteField. A user click puts the dataset into edit, restores the clicked state and posts at
 * once. showing_ is set while ShowField runs, and UserClicked returns at once while it is set.
 */
#include "platform/ui/db_check_box.h"

#include "platform/code_page.h"
#include "platform/db/data_set.h"
#include "platform/ui/field_data_link.h"
#include "platform/ui/show_error.h"

namespace tarnis {

TDBCheckBox::TDBCheckBox(QWidget* Parent) : QCheckBox(Parent) {
    link_->OnDataChange = [this] { ShowField(); };
    link_->OnUpdateData = [this] { WriteField(); };
    connect(this, &QCheckBox::clicked, this, &TDBCheckBox::UserClicked);
}

TDBCheckBox::~TDBCheckBox() = default;

void TDBCheckBox::ShowField() {
    showing_ = true;
    const TField* field = link_->Field();
    // With no field or a null value, the box shows unchecked.
    bool checked = false;
    if (field != nullptr && !field->IsNull()) {
        checked = field->DataType() == TFieldType::ftBoolean
                      ? field->AsBoolean()
                      : AnsiCompareText(field->AsString(), ValueChecked) == 0;
    }
    setChecked(checked);
    showing_ = false;
}

void TDBCheckBox::UserClicked() {
    if (showing_) return;
    // Read before Edit, because entering edit shows the stored value again and can change the box.
    const bool checked = isChecked();
    try {
        // Entering edit state shows the stored value again: the click's value goes
        // back over it, and is written at once.
        if (!link_->Edit()) {
            link_->Reset();
            return;
        }
        setChecked(checked);
        link_->SetModified();
        link_->UpdateRecord();
    } catch (const std::exception& error) {
        link_->Reset();
        ShowError(this, error);
        return;
    }
    emit Click();
}

void TDBCheckBox::WriteField() {
    TField* field = link_->Field();
    if (field == nullptr) return;
    if (field->DataType() == TFieldType::ftBoolean)
        field->SetAsBoolean(isChecked());
    else
        field->SetAsString(isChecked() ? ValueChecked : ValueUnchecked);
}

} // namespace tarnis
