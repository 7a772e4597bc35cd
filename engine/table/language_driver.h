// The language-driver byte of a table header (offset 29): the code page the table's
// text is written in, as dBase, FoxPro and Clipper mark it. The case rules of UPPER,
// LOWER, case-insensitive comparisons and field searches on the table follow it, so
// that keys such as UPPER(NAME) are the ones the other programs write for the file.
//
//   byte                                               code page
//   0x01 0x09 0x0B 0x0D 0x0F 0x11 0x15 0x18 0x19 0x1B  437 (DOS USA and the dBase
//                                                      OEM drivers on 437)
//   0x02 0x0A 0x0E 0x10 0x12 0x14 0x16 0x1A 0x1D 0x25  850 (DOS Multilingual and the
//   0x37                                               OEM drivers on 850)
//   0x03 0x57 0x58 0x59                                1252 (Windows ANSI)
//   0x00                                               none given
//
// A table with no driver byte, or with one for another code page, gets the rules of
// programs that know no code page: a-z only, every byte from 0x80 left as it is.
// So does the dBase IV "English (U.S.) OEM" driver 0x1B: its text is code page 437,
// but the dBase IV writers' UPPER changes a-z only under it (their UPPER(NAME) keys
// keep é, ä, ç as they are), and a key must be the one they write.
#pragma once

#include "platform/code_page.h"

#include <cstdint>
#include <optional>

namespace tarnis {

// Offset of the language-driver byte in the table header.
constexpr int32_t LanguageDriverOffset = 29;

// The usual byte for each page (FoxPro's and dBase's own choice for a new table).
constexpr uint8_t LanguageDriverCP437 = 0x01;
constexpr uint8_t LanguageDriverCP850 = 0x02;
constexpr uint8_t LanguageDriverCP1252 = 0x03;
// dBase IV's English (U.S.) OEM driver: code page 437, case rules a-z only.
constexpr uint8_t LanguageDriverUsEnglishOem = 0x1B;

// The code page a driver byte names; none for 0 and for pages the engine does not know.
std::optional<TCodePage> CodePageOfLanguageDriver(uint8_t Driver);
// The case rules for text under the driver byte.
const TCaseRules& CaseRulesOfLanguageDriver(uint8_t Driver);

} // namespace tarnis
