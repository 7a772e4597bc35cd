/*
 * Tracks one named field of the linked dataset and turns the base link's notifications into the
 * control's callbacks, keeping a pending-change flag that UpdateData consumes and Reset or a
 * record change clears.
 */
#include "platform/ui/field_data_link.h"

#include "platform/db/data_set.h"

namespace tarnis {

void TFieldDataLink::SetFieldName(const std::string& Value) {
    if (Value == fieldName_) return;
    fieldName_ = Value;
    FindField();
    if (OnDataChange) OnDataChange();
}

bool TFieldDataLink::CanModify() const {
    return !ReadOnly && field_ != nullptr && !field_->ReadOnly && !field_->Calculated() &&
           DataSet() != nullptr && DataSet()->CanModify();
}

bool TFieldDataLink::Edit() {
    if (CanModify()) TDataLink::Edit();
    // Both are checked again after asking, because the dataset may still not be editing; TDBMemo
    // then resets and drops the change.
    return Editing() && CanModify();
}

void TFieldDataLink::Reset() {
    modified_ = false;
    if (OnDataChange) OnDataChange();
}

void TFieldDataLink::FindField() {
    field_ = Active() && !fieldName_.empty() ? DataSet()->FindField(fieldName_) : nullptr;
}

void TFieldDataLink::ActiveChanged() {
    FindField();
    modified_ = false;
    if (OnActiveChange) OnActiveChange();
    if (OnDataChange) OnDataChange();
}

void TFieldDataLink::EditingChanged() {
    if (OnEditingChange) OnEditingChange();
}

void TFieldDataLink::LayoutChanged() {
    FindField();
    TDataLink::LayoutChanged();
}

void TFieldDataLink::RecordChanged(TField* ChangedField) {
    // A change to another field leaves this control alone; nullptr means the whole record changed.
    if (ChangedField != nullptr && ChangedField != field_) return;
    modified_ = false;
    if (OnDataChange) OnDataChange();
}

void TFieldDataLink::UpdateData() {
    // Without a pending user change nothing is written, so an untouched control does not write its
    // shown value back.
    if (!modified_) return;
    if (OnUpdateData) OnUpdateData();
    modified_ = false;
}

} // namespace tarnis
