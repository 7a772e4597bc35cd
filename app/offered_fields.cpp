/*
 * Keeps, in field order, the names of data fields that are visible, or of every data field when
 * ShowAllFields is set.
 */
#include "app/offered_fields.h"

#include "platform/db/fields.h"

namespace tarnis {

std::vector<std::string> OfferedFieldNames(const TDataSet& DataSet, bool ShowAllFields) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < DataSet.FieldCount(); ++i) {
        const TField& field = DataSet.Fields(i);
        // A field of any kind other than fkData fails here whatever ShowAllFields says.
        if (field.FieldKind == TFieldKind::fkData && (ShowAllFields || field.Visible))
            names.push_back(field.FieldName);
    }
    return names;
}

} // namespace tarnis
