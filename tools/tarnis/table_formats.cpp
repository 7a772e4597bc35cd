/*
 * Describes the four table formats the tool can create, matches an existing table to one of them,
 * and turns --field arguments into checked field descriptors and back. TableFormats holds one
 * static list that TableFormatNamed and TableFormatOf both search in order, so the first matching
 * entry wins. ParseFieldArgument splits the argument on ':' and upper-cases the name and type. It
 * checks the type against the format's letters, then takes the width from FixedWidth or from the
 * given length, which it checks per type. FieldArgument writes the same colon form that
 * ParseFieldArgument reads.
 */
#include "tools/tarnis/table_formats.h"

#include "tools/tarnis/options.h"

#include <algorithm>

namespace tarnis::tool {

namespace {

constexpr int32_t MaxCharacterWidth = 254;
// These caps are checked only after ParseInteger has already accepted a length of 1 to 65535.
constexpr int32_t MaxNumberWidth = 20;

// 0x30 is vfp's version byte both without and with a memo, and no other listed format uses it.
bool IsVfp(const TableFormat& format) {
    return format.Version == 0x30;
}

// The one width of a type that has one in the format; 0 for C, N and F.
int32_t FixedWidth(char type, const TableFormat& format) {
    switch (type) {
    case 'D':
    case 'Y':
    case 'T':
    case 'B':
        return 8;
    case 'L':
        return 1;
    case 'I':
        return 4;
    case 'M':
    case 'G':
        // vfp keeps M and G as a 4-byte block number, while the other formats use a 10-wide one.
        return IsVfp(format) ? 4 : 10;
    default:
        return 0;
    }
}

bool IsNameCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    // A text with no separator gives one part. "A::B" gives "A", "" and "B", and a trailing
    // separator gives an empty last part.
    for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1)
        parts.push_back(text.substr(start, at - start));
    parts.push_back(text.substr(start));
    return parts;
}

} // namespace

const std::vector<TableFormat>& TableFormats() {
    static const std::vector<TableFormat> formats = {
        {"dbase3", 0x03, 0x83, MemoKind::Dbt, "CNDLM"},
        {"dbase4", 0x03, 0x8B, MemoKind::Dbt, "CNFDLM"},
        {"foxpro", 0x03, 0xF5, MemoKind::Fpt, "CNFDLMG"},
        {"vfp", 0x30, 0x30, MemoKind::Fpt, "CNFDLMGIYTB"},
    };
    return formats;
}

const TableFormat& TableFormatNamed(const std::string& Name) {
    for (const TableFormat& format : TableFormats())
        if (format.Name == Name) return format;
    throw UsageError("--format must be dbase3, dbase4, foxpro or vfp");
}

const TableFormat* TableFormatOf(uint8_t Version, const std::vector<TFieldDescriptor>& Fields) {
    for (const TableFormat& format : TableFormats()) {
        // A table matches on either of a format's version bytes. dbase3, dbase4 and foxpro all
        // share 0x03, so a 0x03 table of C, N, D and L fields goes to dbase3 as the first listed,
        // and one with an F field goes to dbase4.
        if (Version != format.Version && Version != format.MemoVersion) continue;
        if (std::all_of(Fields.begin(), Fields.end(), [&](const TFieldDescriptor& f) {
                return format.Types.find(f.Type) != std::string_view::npos;
            }))
            return &format;
    }
    // Reached for a version byte no format writes, or when no format with that byte has every
    // field type.
    return nullptr;
}

TFieldDescriptor ParseFieldArgument(const std::string& Argument, const TableFormat& Format) {
    const auto bad = [&](const std::string& why) {
        return UsageError("--field " + Argument + ": " + why);
    };
    const std::vector<std::string> parts = Split(Argument, ':');
    // "PRICE:N:10:2" splits into four parts, and an extra colon makes five, which fails here.
    if (parts.size() < 2 || parts.size() > 4) throw bad("expected NAME:TYPE[:LEN[:DEC]]");
    TFieldDescriptor field{parts[0], 0, 0, 0};
    // Only ASCII a-z are raised, by subtracting 32, so "cust_id" becomes "CUST_ID" and other bytes
    // stay as they are.
    std::transform(field.Name.begin(), field.Name.end(), field.Name.begin(),
                   [](char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
    if (field.Name.empty() || field.Name.size() > 10 || field.Name[0] < 'A' ||
        field.Name[0] > 'Z' || !std::all_of(field.Name.begin(), field.Name.end(), IsNameCharacter))
        throw bad("a name is 1 to 10 letters, digits or _, starting with a letter");
    if (parts[1].size() != 1) throw bad("the type is one letter");
    field.Type = static_cast<char>(parts[1][0] >= 'a' && parts[1][0] <= 'z' ? parts[1][0] - 32
                                                                            : parts[1][0]);
    if (Format.Types.find(field.Type) == std::string_view::npos)
        throw bad(std::string("type ") + field.Type + " is not one of " + std::string(Format.Name) +
                  " (" + std::string(Format.Types) + ")");

    const int32_t fixed = FixedWidth(field.Type, Format);
    // Without a length, only fixed-width types pass. "DUE:D" gets 8 and "NOTE:M" gets 10, or 4 in
    // vfp, while C, N and F fail.
    if (parts.size() < 3) {
        if (fixed == 0) throw bad(std::string("type ") + field.Type + " needs a length");
        field.Length = fixed;
        return field;
    }
    const std::string what = "length of " + Argument;
    // This is parsed before the per-type caps, so a non-number or 0 is reported by ParseInteger
    // under this label.
    field.Length = static_cast<int32_t>(ParseInteger(parts[2], 1, 65535, what.c_str()));
    if (parts.size() == 4) {
        const std::string decimals = "decimals of " + Argument;
        field.Decimals = static_cast<int32_t>(ParseInteger(parts[3], 0, 255, decimals.c_str()));
    }
    switch (field.Type) {
    case 'C':
        if (field.Length > MaxCharacterWidth) throw bad("a C field is 1 to 254 long");
        break;
    case 'N':
    case 'F':
        if (field.Length > MaxNumberWidth) throw bad("a number field is 1 to 20 long");
        // The decimals must not exceed the width minus 2. N:8:2 passes, while N:3:2 fails because
        // 2 > 1.
        if (field.Decimals > 0 && field.Decimals > field.Length - 2)
            throw bad("decimals leave no room for the point and a digit");
        break;
    default: {
        // vfp also takes 10 for M and G besides its own 4, and any other type must have exactly
        // its fixed width.
        const bool otherMemoWidth =
            IsVfp(Format) && (field.Type == 'M' || field.Type == 'G') && field.Length == 10;
        if (field.Length != fixed && !otherMemoWidth)
            throw bad(std::string("a ") + field.Type + " field is " + std::to_string(fixed) +
                      " long");
    }
    }
    // Visual FoxPro keeps the decimals of B and Y fields (how many it shows).
    if (field.Decimals != 0 && std::string_view("NFBY").find(field.Type) == std::string_view::npos)
        throw bad(std::string("a ") + field.Type + " field has no decimals");
    if ((field.Type == 'B' || field.Type == 'Y') && field.Decimals > 18)
        throw bad("a B or Y field has 0 to 18 decimals");
    return field;
}

std::string FieldArgument(const TFieldDescriptor& Field) {
    std::string argument =
        Field.Name + ":" + std::string(1, Field.Type) + ":" + std::to_string(Field.Length);
    // Zero decimals are left out, so a 10-wide N field without decimals gives "NAME:N:10".
    if (Field.Decimals != 0) argument += ":" + std::to_string(Field.Decimals);
    return argument;
}

} // namespace tarnis::tool
