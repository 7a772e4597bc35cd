// A data link that writes down the notices it receives, and reads the ID of each
// row it shows, as a grid would paint them.
#pragma once

#include "platform/db/data_link.h"

#include <string>
#include <vector>

namespace tarnis::test {

class TRecordingLink : public TDataLink {
public:
    std::vector<std::string> Notices;
    // A value UpdateData writes into NAME, as a control with a pending edit does.
    std::string PendingName;

    // The IDs of the rows 0 .. RecordCount-1, read by moving ActiveRecord as a
    // painting grid does; the active record is put back.
    std::vector<int32_t> RowIds() {
        std::vector<int32_t> ids;
        const int32_t active = ActiveRecord();
        for (int32_t row = 0; row < RecordCount(); ++row) {
            SetActiveRecord(row);
            ids.push_back(DataSet()->FieldByName("ID").AsInteger());
        }
        SetActiveRecord(active);
        return ids;
    }

protected:
    void ActiveChanged() override { Notices.push_back(Active() ? "active" : "inactive"); }
    void DataSetChanged() override { Notices.push_back("changed"); }
    void DataSetScrolled(int32_t Distance) override {
        Notices.push_back("scrolled " + std::to_string(Distance));
    }
    void EditingChanged() override { Notices.push_back(Editing() ? "editing" : "browsing"); }
    void RecordChanged(TField* Field) override {
        Notices.push_back(Field != nullptr ? "field " + Field->FieldName : "record");
    }
    void UpdateData() override {
        Notices.push_back("update");
        if (!PendingName.empty()) DataSet()->FieldByName("NAME").SetAsString(PendingName);
    }
};

} // namespace tarnis::test
