// The table formats `tarnis create` makes and `tarnis structure` names, and the
// "--field NAME:TYPE:LEN[:DEC]" form of a field that both speak.
//
//   format   version byte        memo file   field types
//            without / with memo
//   dbase3   0x03 / 0x83         .DBT        C N D L M
//   dbase4   0x03 / 0x8B         .DBT (IV)   C N F D L M
//   foxpro   0x03 / 0xF5         .FPT        C N F D L M G
//   vfp      0x30 / 0x30         .FPT        C N F D L M G I Y T B
//
// Widths: C 1-254; N and F 1-20 with decimals 0 or up to width - 2 (room for the
// point and a digit); D 8; L 1; M and G 10 (in vfp 4, the binary block number, or
// 10 as other programs write them); I 4; Y, T and B 8 (B and Y with up to 18
// decimals, as Visual FoxPro keeps them). LEN may be left out for a
// type of one width (and for M and G: the format's own).
#pragma once

#include "engine/table/table_create.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnis::tool {

enum class MemoKind { Dbt, Fpt };

struct TableFormat {
    std::string_view Name;
    uint8_t Version;     // without a memo field
    uint8_t MemoVersion; // with one
    MemoKind Memo;
    std::string_view Types;
};

// The formats in the order of the table above.
const std::vector<TableFormat>& TableFormats();
// The format of the name; a usage error for another name.
const TableFormat& TableFormatNamed(const std::string& Name);
// The format a table of the version byte and field types has: the first format of
// the list that writes the version and has every type; null when none.
const TableFormat* TableFormatOf(uint8_t Version, const std::vector<TFieldDescriptor>& Fields);

// A field from its "NAME:TYPE[:LEN[:DEC]]" argument, checked against the format
// (name of 1-10 letters, digits and "_" starting with a letter, put in capitals;
// type and width as above); a usage error naming the argument otherwise.
TFieldDescriptor ParseFieldArgument(const std::string& Argument, const TableFormat& Format);
// The "NAME:TYPE:LEN[:DEC]" argument of a field (DEC when not 0).
std::string FieldArgument(const TFieldDescriptor& Field);

} // namespace tarnis::tool
