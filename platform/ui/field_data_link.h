// TFieldDataLink: the data link of a control that shows one field of the active
// record (an edit, a check box, a lookup combo box, a memo).
//
// The control names the field (FieldName); while the source is active the link
// finds it (Field(), nullptr when the dataset has no such field) and reports:
//   OnDataChange     the shown record or the field's value changed: show it again
//   OnEditingChange  the dataset entered or left edit/insert state
//   OnUpdateData     the record is being posted (or the control asked): write the
//                    control's pending value into the field
//   OnActiveChange   the source became active or inactive (field found again)
// Modified marks a user change not yet written; Reset drops it and shows the
// field's value again.
#pragma once

#include "platform/db/data_link.h"

#include <functional>
#include <string>

namespace tarnis {

class TFieldDataLink : public TDataLink {
public:
    const std::string& FieldName() const { return fieldName_; }
    void SetFieldName(const std::string& Value);
    TField* Field() const { return field_; }
    // The field can be changed through this link: active, a field, neither the
    // link, the field nor the dataset read-only.
    bool CanModify() const;
    // Asks for the edit state before the first change (TDataLink::Edit); false when
    // the control must not change the value.
    bool Edit();
    bool Modified() const { return modified_; }
    void SetModified() { modified_ = true; }
    // Drops a pending change and shows the field's value again.
    void Reset();

    std::function<void()> OnDataChange;
    std::function<void()> OnEditingChange;
    std::function<void()> OnUpdateData;
    std::function<void()> OnActiveChange;

protected:
    void ActiveChanged() override;
    void EditingChanged() override;
    void LayoutChanged() override;
    void RecordChanged(TField* ChangedField) override;
    void UpdateData() override;

private:
    void FindField();

    std::string fieldName_;
    TField* field_ = nullptr;
    bool modified_ = false;
};

} // namespace tarnis
