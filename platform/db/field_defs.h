// Field definitions: what a dataset says about the columns of its cursor, before any
// field object exists. A concrete dataset fills them when it opens (or when asked
// while closed); the framework makes one field object per definition unless the
// program declared its own (persistent) field objects.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnis {

// The kinds of value a field holds. The value each exchanges with its dataset (its
// data size) is fixed per kind:
//   ftString    zero-terminated characters, Size + 1 bytes
//   ftSmallint  16-bit signed          ftInteger  32-bit signed
//   ftFloat     IEEE double            ftBoolean  16-bit, 0 false, 1 true
//   ftDate      32-bit day count, day 1 = 1 January of year 1
//   ftDateTime  IEEE double: milliseconds since the start of day 0 of that count
//   ftMemo, ftBlob  nothing (read and written through a blob stream)
enum class TFieldType {
    ftUnknown,
    ftString,
    ftSmallint,
    ftInteger,
    ftFloat,
    ftBoolean,
    ftDate,
    ftDateTime,
    ftMemo,
    ftBlob
};

struct TFieldDef {
    std::string Name;
    TFieldType DataType = TFieldType::ftUnknown;
    int32_t Size = 0; // characters of an ftString; 0 for the other kinds
    bool Required = false;
    int32_t FieldNo = 0; // the dataset's own number of the column (1-based)
};

class TFieldDefs {
public:
    void Clear() { items_.clear(); }
    void Add(const std::string& Name, TFieldType DataType, int32_t Size, bool Required,
             int32_t FieldNo);
    int32_t Count() const { return static_cast<int32_t>(items_.size()); }
    const TFieldDef& operator[](int32_t Index) const {
        return items_.at(static_cast<size_t>(Index));
    }
    // Letter case ignored; nullptr when no definition has the name.
    const TFieldDef* Find(const std::string& Name) const;

private:
    std::vector<TFieldDef> items_;
};

// Bytes a field of the kind exchanges with its dataset (see TFieldType).
int32_t FieldDataSize(TFieldType DataType, int32_t Size);

} // namespace tarnis
