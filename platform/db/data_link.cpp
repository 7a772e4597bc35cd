/*
 * Keeps a control's window over the dataset's record buffers in step with the dataset. TDataSource
 * passes every notice to DataEvent. State notices go to UpdateState, which recomputes Active and
 * Editing and fires ActiveChanged or EditingChanged only when they change. Change and scroll
 * notices move firstRecord_ by the buffer shift the dataset reports, clamp it through UpdateRange,
 * and then call the control's virtual notice. TMasterDataLink turns FieldNames into field pointers
 * on each activation and fires OnMasterChange when one of those fields, or the whole record,
 * changes.
 */
#include "platform/db/data_link.h"

#include "platform/db/data_source.h"
#include "platform/db/database_error.h"

#include <algorithm>

namespace tarnis {

TDataLink::~TDataLink() {
    // Unregisters so the source never sends a notice to a destroyed link.
    if (dataSource_ != nullptr) dataSource_->RemoveLink(this);
}

void TDataLink::SetDataSource(TDataSource* Value) {
    if (Value == dataSource_) return;
    if (dataSource_ != nullptr) dataSource_->RemoveLink(this);
    dataSource_ = Value;
    // A new source starts the window at buffer 0; UpdateState then judges activity against the new
    // source.
    firstRecord_ = 0;
    if (dataSource_ != nullptr) dataSource_->AddLink(this);
    UpdateState();
}

TDataSet* TDataLink::DataSet() const {
    return dataSource_ != nullptr ? dataSource_->DataSet() : nullptr;
}

void TDataLink::SetBufferCount(int32_t Value) {
    Value = std::max(1, Value);
    if (Value == bufferCount_) return;
    bufferCount_ = Value;
    if (TDataSet* dataSet = DataSet()) {
        dataSet->UpdateBufferCount();
        // The dataset may fetch or drop buffers in UpdateBufferCount, so an active link re-clamps
        // its window.
        if (active_) UpdateRange();
    }
}

int32_t TDataLink::RecordCount() const {
    if (!active_) return 0;
    // Example: 10 buffered records, first row at buffer 8, BufferCount 5 gives 2 rows.
    return std::clamp(DataSet()->BufferedRecords() - firstRecord_, 0, bufferCount_);
}

int32_t TDataLink::ActiveRecord() const {
    if (!active_) return 0;
    return DataSet()->ActiveRecord() - firstRecord_;
}

void TDataLink::SetActiveRecord(int32_t Value) {
    if (active_) DataSet()->SetActiveRecord(firstRecord_ + Value);
}

bool TDataLink::Edit() {
    if (!ReadOnly && dataSource_ != nullptr) dataSource_->Edit();
    // editing_ changes only when the dataset's state notice comes back through UpdateState. The
    // answer is therefore true only if the dataset is in edit or insert state after the source's
    // Edit.
    return editing_;
}

void TDataLink::UpdateRecord() {
    // While updating_ is set, RecordChanged is not called, so the value the control writes is not
    // echoed back to it. The flag is cleared on both the normal and the exception path.
    updating_ = true;
    try {
        UpdateData();
    } catch (...) {
        updating_ = false;
        throw;
    }
    updating_ = false;
}

void TDataLink::UpdateState() {
    const bool active = dataSource_ != nullptr && dataSource_->State() != TDataSetState::dsInactive;
    if (active != active_) {
        active_ = active;
        firstRecord_ = 0;
        if (active_) UpdateRange();
        ActiveChanged();
    }
    const TDataSetState state = active_ ? dataSource_->State() : TDataSetState::dsInactive;
    const bool editing = state == TDataSetState::dsEdit || state == TDataSetState::dsInsert;
    if (editing != editing_) {
        editing_ = editing;
        EditingChanged();
    }
}

void TDataLink::UpdateRange() {
    const TDataSet* dataSet = DataSet();
    const int32_t active = dataSet->ActiveRecord();
    // low keeps the active record within the last row; high keeps the window from starting later
    // than the active record or later than needed to fill all rows. Example: BufferCount 5, active
    // 7, 10 buffered gives low 3 and high 5, so firstRecord_ stays in 3..5. When high < low, the
    // window starts at low.
    const int32_t low = std::max(0, active - bufferCount_ + 1);
    const int32_t high = std::min(active, std::max(0, dataSet->BufferedRecords() - bufferCount_));
    firstRecord_ = std::clamp(firstRecord_, low, std::max(low, high));
}

void TDataLink::DataEvent(TDataEvent Event, intptr_t Info) {
    if (Event == TDataEvent::deUpdateState) {
        UpdateState();
        return;
    }
    // While inactive, every notice but the state notice is ignored.
    if (!active_) return;
    switch (Event) {
    case TDataEvent::deFieldChange:
    case TDataEvent::deRecordChange:
        if (!updating_) RecordChanged(reinterpret_cast<TField*>(Info));
        break;
    case TDataEvent::deDataSetChange:
    case TDataEvent::deDataSetScroll:
    case TDataEvent::deLayoutChange: {
        // Info: places the dataset's buffers moved towards index 0 meanwhile; the
        // link's first row keeps its record where it can.
        const int32_t shift = static_cast<int32_t>(Info);
        const int32_t old = firstRecord_;
        // Example: first row at buffer 2 and the dataset moved its buffers 1 place down, so the
        // first row becomes buffer 1 and shows the same record.
        firstRecord_ -= shift;
        UpdateRange();
        if (Event == TDataEvent::deDataSetScroll)
            DataSetScrolled(firstRecord_ - old + shift);
        else if (Event == TDataEvent::deLayoutChange)
            LayoutChanged();
        else
            DataSetChanged();
        break;
    }
    case TDataEvent::deUpdateRecord:
        UpdateRecord();
        break;
    case TDataEvent::deCheckBrowseMode:
        CheckBrowseMode();
        break;
    case TDataEvent::deFocusControl:
        FocusControl(reinterpret_cast<TField*>(Info));
        break;
    case TDataEvent::deUpdateState:
        break;
    }
}

// ---- TMasterDataLink ----

void TMasterDataLink::SetMasterSource(TDataSource* Value) {
    // Refuses the source before it is attached, so the link keeps its former source.
    if (Value != nullptr && Value->IsLinkedTo(detail_))
        DatabaseError("Circular datalinks are not allowed");
    SetDataSource(Value);
}

void TMasterDataLink::SetFieldNames(const std::string& Value) {
    if (Value == fieldNames_) return;
    fieldNames_ = Value;
    // Re-resolves the field list and fires the matching event, even when the active state is
    // unchanged.
    ActiveChanged();
}

void TMasterDataLink::ActiveChanged() {
    fields_.clear();
    if (Active()) {
        size_t start = 0;
        // The <= bound takes the text after the last ";", or the whole text when there is none.
        // The empty names that ";;" or a trailing ";" produce are skipped. FieldByName throws on
        // an unknown name, leaving the list partly filled.
        while (start <= fieldNames_.size()) {
            const size_t end = std::min(fieldNames_.find(';', start), fieldNames_.size());
            const std::string name = fieldNames_.substr(start, end - start);
            if (!name.empty()) fields_.push_back(&DataSet()->FieldByName(name));
            start = end + 1;
        }
    }
    // An active link with no named fields fires OnMasterDisable, not OnMasterChange.
    if (Active() && !fields_.empty()) {
        if (OnMasterChange) OnMasterChange();
    } else if (OnMasterDisable) {
        OnMasterDisable();
    }
}

void TMasterDataLink::RecordChanged(TField* Field) {
    if (!Active() || fields_.empty()) return;
    // A null Field means the whole record changed and always counts; a named field counts only if
    // it is one of the list.
    if (Field != nullptr && std::find(fields_.begin(), fields_.end(), Field) == fields_.end())
        return;
    if (OnMasterChange) OnMasterChange();
}

} // namespace tarnis
