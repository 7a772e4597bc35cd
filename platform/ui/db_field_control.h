// TDBFieldControl: what every control on one field of the active record offers
// (TDBEdit, TDBCheckBox, TDBLookupComboBox, TDBMemo): the data source it follows
// and the name of its field, both held by its TFieldDataLink.
#pragma once

#include "platform/ui/field_data_link.h"

#include <memory>
#include <string>

namespace tarnis {

class TDBFieldControl {
public:
    TDBFieldControl(const TDBFieldControl&) = delete;
    TDBFieldControl& operator=(const TDBFieldControl&) = delete;

    void SetDataSource(TDataSource* Value) { link_->SetDataSource(Value); }
    TDataSource* DataSource() const { return link_->DataSource(); }
    void SetDataField(const std::string& Value) { link_->SetFieldName(Value); }
    const std::string& DataField() const { return link_->FieldName(); }
    // The field while the source is active; nullptr otherwise.
    TField* Field() const { return link_->Field(); }

protected:
    TDBFieldControl() : link_(std::make_unique<TFieldDataLink>()) {}
    ~TDBFieldControl() = default;

    std::unique_ptr<TFieldDataLink> link_;
};

} // namespace tarnis
