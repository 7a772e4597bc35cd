/*
 * Holds column definitions in the order they were added and gives the bytes each field kind
 * exchanges with its dataset.
 */
#include "platform/db/field_defs.h"

#include "platform/code_page.h"

namespace tarnis {

void TFieldDefs::Add(const std::string& Name, TFieldType DataType, int32_t Size, bool Required,
                     int32_t FieldNo) {
    items_.push_back(TFieldDef{Name, DataType, Size, Required, FieldNo});
}

const TFieldDef* TFieldDefs::Find(const std::string& Name) const {
    for (const TFieldDef& def : items_)
        if (AnsiCompareText(def.Name, Name) == 0) return &def;
    return nullptr;
}

int32_t FieldDataSize(TFieldType DataType, int32_t Size) {
    switch (DataType) {
    case TFieldType::ftString:
        // The extra byte holds the terminating zero: a 20-character column takes 21 bytes.
        return Size + 1;
    case TFieldType::ftSmallint:
        return 2;
    case TFieldType::ftInteger:
        return 4;
    case TFieldType::ftFloat:
        return 8;
    case TFieldType::ftBoolean:
        return 2;
    case TFieldType::ftDate:
        return 4;
    case TFieldType::ftDateTime:
        return 8;
    case TFieldType::ftUnknown:
    case TFieldType::ftMemo:
    case TFieldType::ftBlob:
        // These kinds pass no bytes through GetData or SetData; blob streams carry their values.
        return 0;
    }
    return 0;
}

} // namespace tarnis
