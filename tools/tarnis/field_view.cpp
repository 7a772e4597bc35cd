/*
 * Turns a field of the current record into a JSON value, a CSV cell or a one-line display.
 * FieldText reads the engine's value once and picks the form by the field's kind; FieldJson and
 * FieldCell build on it, while FieldDisplay works from the raw stored bytes instead. Text and memo
 * bytes are decoded from the given code page to UTF-8.
 */
#include "tools/tarnis/field_view.h"

#include "engine/base/dates.h"
#include "engine/table/field_value.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace tarnis::tool {

std::string JsonString(std::string_view utf8) {
    std::string out = "\"";
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (u < 0x20 || u == 0x7F) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

std::string NumberText(double value) {
    char buffer[32];
    // Without a format argument to_chars gives the shortest round-trip text, e.g. 0.1 gives "0.1",
    // not 0.10000000000000001.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string MemoBytes(TVO_dBaseFld& Table, int32_t No) {
    int32_t length = Table.MemoLengthN(No);
    if (length <= 0) return {};
    std::string bytes(static_cast<size_t>(length), '\0');
    Table.ReadMemoN(No, reinterpret_cast<uint8_t*>(bytes.data()), length);
    bytes.resize(static_cast<size_t>(std::max(length, 0)));
    return bytes;
}

std::optional<std::string> FieldText(TVO_dBaseFld& Table, int32_t No, TCodePage Page) {
    TtvVariant value;
    ReadFieldValue(Table, No, value);
    switch (FieldKindOf(Table, No)) {
    case TFieldValueKind::Number:
    case TFieldValueKind::DateTime:
        // vkNone is the engine's "no value", which becomes null in JSON and an empty CSV cell.
        if (value.Kind == vkNone) return std::nullopt;
        return NumberText(value.AsNumber());
    case TFieldValueKind::Date:
        if (value.Kind == vkNone) return std::nullopt;
        return EngineDates.FormatStored(value.AsDate());
    case TFieldValueKind::Logical:
        if (value.Kind == vkNone) return std::nullopt;
        return value.AsBoolean() ? "true" : "false";
    case TFieldValueKind::Memo:
        // Memos have no null: a record without a memo gives an empty string.
        return DecodeToUtf8(MemoBytes(Table, No), Page);
    case TFieldValueKind::Text:
    default:
        return DecodeToUtf8(value.TextView(), Page);
    }
}

std::string FieldJson(TVO_dBaseFld& Table, int32_t No, TCodePage Page) {
    const std::optional<std::string> text = FieldText(Table, No, Page);
    if (!text) return "null";
    switch (FieldKindOf(Table, No)) {
    case TFieldValueKind::Number:
    case TFieldValueKind::DateTime:
    case TFieldValueKind::Logical:
        // Numbers and booleans are written bare; dates, text and memos are quoted, so a date is a
        // JSON string.
        return *text;
    default:
        return JsonString(*text);
    }
}

std::string FieldCell(TVO_dBaseFld& Table, int32_t No, TCodePage Page) {
    if (std::optional<std::string> text = FieldText(Table, No, Page)) return *text;
    // FieldText gives none for "?", so the raw byte is checked here to write it back as stored;
    // other empty logicals stay "".
    if (FieldKindOf(Table, No) == TFieldValueKind::Logical && Table.RawField(No) == UnknownLogical)
        return std::string(UnknownLogical);
    return {};
}

std::string FieldDisplay(TVO_dBaseFld& Table, int32_t No, TCodePage Page) {
    const std::string_view raw = Table.RawField(No);
    switch (FieldKindOf(Table, No)) {
    case TFieldValueKind::Number:
    case TFieldValueKind::DateTime:
        // Decimal fields show their digits as stored; binary ones the number.
        if (!Table.IsBinaryField(No)) return std::string(Trim(raw));
        return NumberText(Table.GetNumberN(No));
    case TFieldValueKind::Memo: {
        std::string text = MemoBytes(Table, No);
        const size_t lineEnd = text.find_first_of("\r\n");
        // The cut is made on the stored bytes before decoding, e.g. "one\r\ntwo" shows as
        // "one...".
        if (lineEnd != std::string::npos) text = text.substr(0, lineEnd) + "...";
        return DecodeToUtf8(text, Page);
    }
    case TFieldValueKind::Date:
    case TFieldValueKind::Logical:
    case TFieldValueKind::Text:
    default:
        return DecodeToUtf8(TrimRight(raw), Page);
    }
}

} // namespace tarnis::tool
