// TDataLink: what a data-aware control holds to follow one data source, and
// TMasterDataLink, which lets a detail dataset follow its master's record.
//
// A link asks for its own number of record buffers (BufferCount: a grid, as many
// as it shows rows) and sees a window of the dataset's buffers, its rows 0 ..
// RecordCount-1, starting at the dataset buffer FirstRecord. As the dataset
// scrolls, the window follows so that the active record stays within it and moves
// as little as possible; a control that paints row i sets ActiveRecord to i, reads
// its fields, and sets ActiveRecord back. The dataset never fetches more records
// than the largest link's BufferCount.
//
// The notices arrive as the virtual operations below; a control overrides those
// it needs.
#pragma once

#include "platform/db/data_set.h"

#include <functional>
#include <string>
#include <vector>

namespace tarnis {

class TDataSource;

class TDataLink {
public:
    TDataLink() = default;
    virtual ~TDataLink();
    TDataLink(const TDataLink&) = delete;
    TDataLink& operator=(const TDataLink&) = delete;

    TDataSource* DataSource() const { return dataSource_; }
    void SetDataSource(TDataSource* Value);
    TDataSet* DataSet() const;
    // The source is enabled and its dataset open.
    bool Active() const { return active_; }
    // The dataset is in edit or insert state.
    bool Editing() const { return editing_; }
    bool ReadOnly = false;

    int32_t BufferCount() const { return bufferCount_; }
    void SetBufferCount(int32_t Value);
    // Rows of this link holding records.
    int32_t RecordCount() const;
    // The row of the dataset's active record.
    int32_t ActiveRecord() const;
    void SetActiveRecord(int32_t Value);

    // Asks the dataset for the edit state (through the source's AutoEdit); answers
    // Editing.
    bool Edit();
    // Writes the control's pending value (UpdateData) without hearing its own change.
    void UpdateRecord();

    // For TDataSource.
    void DataEvent(TDataEvent Event, intptr_t Info);

protected:
    virtual void ActiveChanged() {}
    virtual void CheckBrowseMode() {}
    virtual void DataSetChanged() { RecordChanged(nullptr); }
    // The rows moved Distance records (positive: towards the end).
    virtual void DataSetScrolled(int32_t Distance) {
        (void)Distance;
        DataSetChanged();
    }
    virtual void EditingChanged() {}
    virtual void FocusControl(TField* Field) { (void)Field; }
    virtual void LayoutChanged() { DataSetChanged(); }
    virtual void RecordChanged(TField* Field) { (void)Field; }
    virtual void UpdateData() {}

private:
    void UpdateState();
    void UpdateRange();

    TDataSource* dataSource_ = nullptr;
    int32_t bufferCount_ = 1;
    int32_t firstRecord_ = 0;
    bool active_ = false;
    bool editing_ = false;
    bool updating_ = false;
};

// The link of a detail dataset to its master: FieldNames (field names separated by
// ";") name the master's fields that drive the detail. OnMasterChange fires when
// the master's record (or one of those fields) changes while the link is active
// with its fields; OnMasterDisable when it becomes inactive.
class TMasterDataLink : public TDataLink {
public:
    explicit TMasterDataLink(TDataSet* Detail) : detail_(Detail) {}

    TDataSet* Detail() const { return detail_; }
    const std::string& FieldNames() const { return fieldNames_; }
    void SetFieldNames(const std::string& Value);
    // The master's fields named by FieldNames (found while active).
    const std::vector<TField*>& Fields() const { return fields_; }
    // Refuses a source whose dataset is the detail or is driven by it: "Circular
    // datalinks are not allowed".
    void SetMasterSource(TDataSource* Value);

    std::function<void()> OnMasterChange;
    std::function<void()> OnMasterDisable;

protected:
    void ActiveChanged() override;
    void RecordChanged(TField* Field) override;

private:
    TDataSet* detail_;
    std::string fieldNames_;
    std::vector<TField*> fields_;
};

} // namespace tarnis
