/*
 * Connects a table to the expression evaluator. The constructor registers functions that read the
 * record number, the deleted flag and BOF/EOF, plus the type letter and length of a named field.
 * It also adds one field variable per field, numbered from 1. Each of these reads the table's
 * state at the moment it is evaluated, not when it is created. A name the link does not know goes
 * to NoFunction, which asks the table's external-function hook with "FIND" and, on success,
 * registers a generic function. The generic function's Execute calls the hook with "PARSE" and
 * decodes the 512-byte result area by the type letter the hook returns.
 */
#include "engine/table/table_expression_link.h"

#include "engine/base/dates.h"
#include "engine/base/values.h"
#include "engine/table/dbf_fields.h"
#include "platform/code_page.h"

#include <cstring>

namespace tarnis {

namespace {

constexpr size_t AreaSize = 512;

} // namespace

// ---- application functions ----

bool TtvlDBFGeneric::Execute(TtvExpFunction& Node, TtvExpBuffer& Buffer, uint8_t& Type) {
    // The area is zeroed so that a text result without a terminator stops at 512 bytes. The node
    // pointer goes in its first bytes so the hook can reach the call.
    uint8_t area[AreaSize] = {};
    TtvExpFunction* node = &Node;
    std::memcpy(area, &node, sizeof node);
    char typ = ' ';
    bool chg = false;
    // Only -1 counts as failure; any other return value is accepted.
    if (Table->ExternalFunction("PARSE", Name, area, typ, chg) == -1) {
        Type = rtNone;
        return false;
    }
    // The hook's type letter decides how the area is read: 'C' as text up to the first zero byte,
    // 'D' as a 4-byte day number, 'F' or 'N' as an 8-byte double, and 'L' from its first byte.
    switch (typ) {
    case 'C':
        Type = rtText;
        Buffer.SetText(std::string_view(reinterpret_cast<const char*>(area),
                                        strnlen(reinterpret_cast<const char*>(area), AreaSize)));
        return true;
    case 'D': {
        int32_t jdn = 0;
        std::memcpy(&jdn, area, 4);
        Type = rtDate;
        Buffer.SetDate(jdn);
        return true;
    }
    case 'F':
    case 'N': {
        double value = 0;
        std::memcpy(&value, area, 8);
        Type = rtNumber;
        Buffer.SetNumber(value);
        return true;
    }
    case 'L':
        Type = rtLogical;
        // A zero byte never counts as true, even if find would match it.
        Buffer.SetLogical(TrueLetters.find(static_cast<char>(area[0])) != std::string_view::npos &&
                          area[0] != 0);
        return true;
    default:
        Type = rtNone;
        return false;
    }
}

// ---- table functions ----

bool TtvlDBFRecNo::Execute(TtvExpFunction&, TtvExpBuffer& Buffer, uint8_t& Type) {
    Type = rtNumber;
    // The record number is given a width of 7.
    Buffer.SetNumber(Table->RecNo, 7);
    return true;
}

bool TtvlDBFDeleted::Execute(TtvExpFunction&, TtvExpBuffer& Buffer, uint8_t& Type) {
    Type = rtLogical;
    Buffer.SetLogical(Table->IsDeleted());
    return true;
}

bool TtvlDBFBOF::Execute(TtvExpFunction&, TtvExpBuffer& Buffer, uint8_t& Type) {
    Type = rtLogical;
    Buffer.SetLogical(Table->AtBof);
    return true;
}

bool TtvlDBFEOF::Execute(TtvExpFunction&, TtvExpBuffer& Buffer, uint8_t& Type) {
    Type = rtLogical;
    Buffer.SetLogical(Table->AtEof);
    return true;
}

namespace {

// The descriptor named by the call's first argument (upper-cased); the table reports
// 1003 for a name that is not a field.
const uint8_t* NamedField(TVO_dBaseFld& table, TtvExpFunction& node, TtvExpBuffer& buffer) {
    uint8_t actual = rtNone;
    node.GetArgument(0, buffer, rtText, actual);
    // The name is upper-cased before lookup, so "name" and "NAME" find the same field; a missing
    // field gives nullptr.
    return table.FindField(AnsiUpperCase(buffer.AsText()));
}

} // namespace

bool TtvlDBFType::Execute(TtvExpFunction& Node, TtvExpBuffer& Buffer, uint8_t& Type) {
    const uint8_t* field = NamedField(*Table, Node, Buffer);
    // For an unknown field the result is false and Type is left unchanged.
    if (field == nullptr) return false;
    Type = rtText;
    // The letter filled in rather than copied from a view: GCC 12 at -O3 reports a
    // false overlap (-Wrestrict) for a one-byte copy.
    Buffer.TextBytes().assign(1, static_cast<char>(field[11]));
    return true;
}

bool TtvlDBFLen::Execute(TtvExpFunction& Node, TtvExpBuffer& Buffer, uint8_t& Type) {
    const uint8_t* field = NamedField(*Table, Node, Buffer);
    if (field == nullptr) return false;
    Type = rtNumber;
    // The length comes from descriptor byte 16 alone.
    Buffer.SetNumber(field[16]);
    return true;
}

// ---- field variables ----

TtvlDBFFieldVars::TtvlDBFFieldVars(TVO_dBaseFld* Table, int32_t FieldNo)
    : TtvUserDefFieldVar(Table->FieldName(FieldNo)), FieldNo(FieldNo), Table(Table),
      FieldType(Table->FieldType(FieldNo)) {
    FieldLength = Table->FieldLength(FieldNo);
    FieldDecimals = Table->FieldDecimals(FieldNo);
}

bool TtvlDBFFieldVars::FetchValue(TtvExpBuffer& Buffer, uint8_t& Type) {
    switch (FieldType) {
    case 'C':
        Type = rtText;
        // The raw field text keeps its padding.
        Buffer.SetText(Table->RawField(FieldNo));
        return true;
    case 'N':
    case 'F':
        Type = rtNumber;
        // The number carries the field's width, so later formatting matches the stored column.
        Buffer.SetNumber(Table->GetNumberN(FieldNo), FieldLength);
        return true;
    case 'D': {
        Type = rtDate;
        // A date in its strict stored form is the day number GetDateN reads too; only
        // other texts need its lenient reading and its report.
        int32_t jdn = 0;
        if (!EngineDates.TryParseStored(Table->RawField(FieldNo), jdn))
            jdn = Table->GetDateN(FieldNo);
        Buffer.SetDate(jdn);
        return true;
    }
    case 'L':
        Type = rtLogical;
        Buffer.SetLogical(Table->GetLogicalN(FieldNo));
        return true;
    // Memo and other types are delivered as 12 bytes, the table pointer followed by the field
    // number, so the consumer can fetch the value itself.
    default: {
        uint8_t other[12];
        TVO_dBaseFld* table = Table;
        std::memcpy(other, &table, 8);
        std::memcpy(other + 8, &FieldNo, 4);
        Type = rtOther;
        Buffer.SetBytes(other, sizeof other);
        return true;
    }
    }
}

bool TtvlDBFFieldVars::FetchStoredDate(std::string_view& Digits) {
    if (FieldType != 'D') return false;
    // GetDateN reads these characters as the same calendar date, and DTOS writes that
    // date back as exactly them; any other text takes the way through GetDateN.
    const std::string_view stored = TrimRight(Table->RawField(FieldNo));
    int32_t jdn = 0;
    if (!EngineDates.TryParseStored(stored, jdn)) return false;
    Digits = stored;
    return true;
}

// ---- the link ----

TtvDBFExpUserLink::TtvDBFExpUserLink(TVO_dBaseFld* Table)
    : Generic(std::make_unique<TtvlDBFGeneric>(Table, "genericfunction")) {
    AddFunction(std::make_unique<TtvlDBFRecNo>(Table));
    AddFunction(std::make_unique<TtvlDBFDeleted>(Table));
    AddFunction(std::make_unique<TtvlDBFBOF>(Table));
    AddFunction(std::make_unique<TtvlDBFEOF>(Table));
    AddFunction(std::make_unique<TtvlDBFType>(Table));
    AddFunction(std::make_unique<TtvlDBFLen>(Table));
    // Field numbers run from 1 to FieldCount.
    for (int32_t no = 1; no <= Table->FieldCount; ++no)
        AddFieldVar(std::make_unique<TtvlDBFFieldVars>(Table, no));
}

const TCaseRules& TtvDBFExpUserLink::CaseRules() const {
    return Generic->Table->CaseRules();
}

TtvUserDefFunction* TtvDBFExpUserLink::NoFunction(std::string_view Name) {
    uint8_t area[AreaSize] = {};
    char typ = ' ';
    bool chg = false;
    // Any result the hook writes into the area during "FIND" is discarded; only the return value
    // matters.
    if (Generic->Table->ExternalFunction("FIND", Name, area, typ, chg) != -1) {
        // The function is registered under the upper-cased name, so later lookups find it without
        // asking the hook again.
        auto function = std::make_unique<TtvlDBFGeneric>(Generic->Table, AnsiUpperCase(Name));
        TtvlDBFGeneric* found = function.get();
        // When AddFunction does not accept the function, lookup falls back to the base link's
        // handling.
        if (AddFunction(std::move(function))) return found;
    }
    return TtvExpUserLink::NoFunction(Name);
}

} // namespace tarnis
