/*
 * Decides, from a field's type letter and whether the table stores it in binary, what kind of
 * value the field holds, then reads the current record's raw bytes into a reused TtvVariant of
 * that kind. ReadFieldValue asks FieldKindOf first and leaves Kind at vkNone whenever the stored
 * bytes give no value.
 */
#include "engine/table/field_value.h"

#include "engine/base/dates.h"

namespace tarnis {

TFieldValueKind FieldKindOf(TVO_dBaseFld& Table, int32_t No) {
    const bool binary = Table.IsBinaryField(No);
    switch (Table.FieldType(No)) {
    case 'N':
    case 'F':
        return TFieldValueKind::Number;
    case 'I':
    case 'Y':
        return binary ? TFieldValueKind::Number : TFieldValueKind::Text;
    case 'T':
        return binary ? TFieldValueKind::DateTime : TFieldValueKind::Text;
    case 'B':
        // B is a binary number when binary, and otherwise a memo block number.
        return binary ? TFieldValueKind::Number : TFieldValueKind::Memo;
    case 'D':
        return TFieldValueKind::Date;
    case 'L':
        return TFieldValueKind::Logical;
    case 'M':
    case 'G':
        return TFieldValueKind::Memo;
    default:
        return TFieldValueKind::Text;
    }
}

void ReadFieldValue(TVO_dBaseFld& Table, int32_t No, TtvVariant& Value) {
    // Clearing the size and kind first means every early return below leaves the value empty.
    Value.SetSize(0); // keeps the buffer
    Value.Kind = vkNone;
    const std::string_view raw = Table.RawField(No);
    switch (FieldKindOf(Table, No)) {
    case TFieldValueKind::Number:
        // A non-binary number field of only blanks holds no value; a binary one always holds one,
        // even zero.
        if (Table.IsBinaryField(No) || !TrimRight(raw).empty())
            Value.SetNumber(Table.GetNumberN(No));
        return;
    case TFieldValueKind::DateTime:
        Value.SetNumber(Table.GetNumberN(No));
        return;
    case TFieldValueKind::Date: {
        int32_t jdn = 0;
        if (EngineDates.TryParseStored(raw, jdn)) Value.SetDate(jdn);
        return;
    }
    case TFieldValueKind::Logical:
        if (raw.empty()) return;
        if (TrueLetters.find(raw.front()) != std::string_view::npos)
            Value.SetBoolean(1);
        else if (FalseLetters.find(raw.front()) != std::string_view::npos)
            Value.SetBoolean(0);
        return;
    case TFieldValueKind::Memo: {
        const double block = Table.GetNumberN(No);
        // A block number below 1 points at no memo, so the value stays empty.
        if (block >= 1) Value.SetNumber(block);
        return;
    }
    case TFieldValueKind::Text:
        // An out-of-range No, which FieldKindOf reports as Text, gives no value.
        if (No >= 1 && No <= Table.FieldCount) Value.SetString(TrimRight(raw));
        return;
    }
}

} // namespace tarnis
