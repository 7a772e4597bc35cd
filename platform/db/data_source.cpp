/*
 * Keeps this source registered in its dataset's list of sources and keeps its own list of data
 * links, then relays dataset notices to its events and on to every link. SetDataSet, AddLink and
 * RemoveLink each ask the dataset to recount its buffers after a list changes. Each loop over the
 * links walks a copy of the list, so a link that detaches itself during the call does not disturb
 * the loop.
 */
#include "platform/db/data_source.h"

#include "platform/db/data_link.h"

#include <algorithm>

namespace tarnis {

TDataSource::~TDataSource() {
    // Links are detached before the dataset is released; the copy keeps the loop valid if a link
    // takes itself out of links_ meanwhile.
    for (TDataLink* link : std::vector<TDataLink*>(links_))
        link->SetDataSource(nullptr);
    SetDataSet(nullptr);
}

void TDataSource::SetDataSet(TDataSet* Value) {
    // Setting the same dataset again does nothing: no buffer recount and no state notice.
    if (Value == dataSet_) return;
    if (dataSet_ != nullptr) {
        auto& sources = dataSet_->dataSources_;
        sources.erase(std::remove(sources.begin(), sources.end(), this), sources.end());
        dataSet_->UpdateBufferCount();
    }
    dataSet_ = Value;
    if (dataSet_ != nullptr) {
        dataSet_->dataSources_.push_back(this);
        dataSet_->UpdateBufferCount();
    }
    // State() depends on dataSet_, so handlers and links hear of the change; DataEvent drops it
    // when the source is disabled.
    DataEvent(TDataEvent::deUpdateState, 0);
}

void TDataSource::SetEnabled(bool Value) {
    if (Value == enabled_) return;
    enabled_ = Value;
    for (TDataLink* link : std::vector<TDataLink*>(links_))
        link->DataEvent(TDataEvent::deUpdateState, 0);
}

TDataSetState TDataSource::State() const {
    if (!enabled_ || dataSet_ == nullptr) return TDataSetState::dsInactive;
    return dataSet_->State();
}

void TDataSource::Edit() {
    if (AutoEdit && State() == TDataSetState::dsBrowse) dataSet_->Edit();
}

void TDataSource::DataEvent(TDataEvent Event, intptr_t Info) {
    // A disabled source fires nothing and forwards nothing; SetEnabled instead tells the links
    // directly.
    if (!enabled_) return;
    switch (Event) {
    case TDataEvent::deUpdateState:
        if (OnStateChange) OnStateChange(*this);
        break;
    case TDataEvent::deFieldChange:
    case TDataEvent::deRecordChange:
    case TDataEvent::deDataSetChange:
    case TDataEvent::deDataSetScroll:
    case TDataEvent::deLayoutChange:
        // Info carries a TField pointer only for field and record changes; for the other notices
        // the handler gets null.
        if (OnDataChange)
            OnDataChange(*this,
                         Event == TDataEvent::deFieldChange || Event == TDataEvent::deRecordChange
                             ? reinterpret_cast<TField*>(Info)
                             : nullptr);
        break;
    case TDataEvent::deUpdateRecord:
        if (OnUpdateData) OnUpdateData(*this);
        break;
    case TDataEvent::deCheckBrowseMode:
    case TDataEvent::deFocusControl:
        break;
    }
    for (TDataLink* link : std::vector<TDataLink*>(links_))
        link->DataEvent(Event, Info);
}

void TDataSource::AddLink(TDataLink* Link) {
    links_.push_back(Link);
    // The number of links changes how many record buffers the dataset keeps, so it recounts.
    if (dataSet_ != nullptr) dataSet_->UpdateBufferCount();
}

void TDataSource::RemoveLink(TDataLink* Link) {
    links_.erase(std::remove(links_.begin(), links_.end(), Link), links_.end());
    if (dataSet_ != nullptr) dataSet_->UpdateBufferCount();
}

bool TDataSource::IsLinkedTo(const TDataSet* Target) const {
    const TDataSet* dataSet = dataSet_;
    // A chain of masters is short; the bound stops a chain that loops elsewhere.
    for (int depth = 0; dataSet != nullptr && depth < 64; ++depth) {
        if (dataSet == Target) return true;
        const TDataSource* master = dataSet->MasterSource();
        // Steps to the master source's dataset; a dataset without a master ends the walk with
        // false.
        dataSet = master != nullptr ? master->DataSet() : nullptr;
    }
    return false;
}

} // namespace tarnis
