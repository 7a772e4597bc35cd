// TDataSource: the connector between one dataset and the data links of the controls
// that show it. The dataset sends its notices (TDataEvent) to every data source on
// it; an enabled source hands them to its links and fires its own events.
#pragma once

#include "platform/db/data_set.h"

#include <functional>
#include <vector>

namespace tarnis {

class TDataLink;

class TDataSource {
public:
    TDataSource() = default;
    ~TDataSource();
    TDataSource(const TDataSource&) = delete;
    TDataSource& operator=(const TDataSource&) = delete;

    TDataSet* DataSet() const { return dataSet_; }
    void SetDataSet(TDataSet* Value);
    bool Enabled() const { return enabled_; }
    // A disabled source shows its links an inactive dataset.
    void SetEnabled(bool Value);
    // Controls put the dataset into edit state on the first change.
    bool AutoEdit = true;
    // The dataset's state; dsInactive without an enabled, open dataset.
    TDataSetState State() const;
    // Puts the dataset into edit state when AutoEdit and it is browsing.
    void Edit();

    std::function<void(TDataSource&)> OnStateChange;
    std::function<void(TDataSource&, TField*)> OnDataChange; // field changed, or null
    std::function<void(TDataSource&)> OnUpdateData;

    // For TDataSet and TDataLink.
    void DataEvent(TDataEvent Event, intptr_t Info);
    void AddLink(TDataLink* Link);
    void RemoveLink(TDataLink* Link);
    const std::vector<TDataLink*>& Links() const { return links_; }
    // Whether Target is this source's dataset or reached through master links.
    bool IsLinkedTo(const TDataSet* Target) const;

private:
    friend class TDataSet;
    TDataSet* dataSet_ = nullptr;
    bool enabled_ = true;
    std::vector<TDataLink*> links_;
};

} // namespace tarnis
