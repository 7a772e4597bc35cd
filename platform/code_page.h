// The two 8-bit code pages of the engine's text and their case mappings.
//
// Data files hold "OEM" text: code page 850, the French DOS setting. The engine and
// its callers work on "ANSI" text: Windows-1252. The conversions between the two are
// 256-byte tables that are exact inverses of each other, so text read from a file and
// written back is never changed: characters present in both code pages map to each
// other; the characters of one page that the other lacks (box drawing in 850, some
// typographic signs in 1252) are paired among themselves in byte order.
//
// Letter case belongs to a code page: the same byte is é in Windows-1252 (0xE9) and
// Ú in code page 850, so each page has its own case rules (TCaseRules). A page's
// rules pair a lower-case letter with its capital when the page holds both: ASCII
// letters, the Latin-1 accented letters (é <-> É, ç <-> Ç, ...), ÿ <-> Ÿ, œ <-> Œ,
// š <-> Š, ž <-> Ž. A letter whose partner the page lacks (â in code page 437, ÿ in
// 850), ß, µ and the dotless ı stay as they are. AsciiCaseRules change a-z only, as
// programs that know no code page do. The Ansi... functions are the Windows-1252
// rules, the engine's own text (file and tag names, expressions without a table).
//
// For display the tools also decode bytes to Unicode under a chosen page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnis {

enum class TCodePage { CP850, CP1252, CP437, Latin1 };

// Unicode code point of a byte under the page (Latin1: the byte's own number).
char32_t CodePointOf(TCodePage page, uint8_t byte);
// Appends the UTF-8 form of a code point.
void AppendUtf8(std::string& out, char32_t cp);
// The bytes decoded under the page, as UTF-8.
std::string DecodeToUtf8(std::string_view bytes, TCodePage page);
// UTF-8 encoded to the page; characters the page lacks become "?". False when the
// input is not valid UTF-8.
bool EncodeFromUtf8(std::string_view utf8, TCodePage page, std::string& bytes);

extern const uint8_t OemToAnsiTable[256];
extern const uint8_t AnsiToOemTable[256];
void OemToAnsiBuff(char* buffer, size_t length);
void AnsiToOemBuff(char* buffer, size_t length);

// The letter case of one 8-bit character set: each byte's capital and small form
// (the byte itself when it has no other case).
struct TCaseRules {
    uint8_t Upper[256];
    uint8_t Lower[256];

    // In place, `length` bytes.
    void UpperBuff(char* buffer, size_t length) const;
    void LowerBuff(char* buffer, size_t length) const;
    std::string UpperCase(std::string_view text) const;
    // Byte-order comparison of the upper-cased texts: negative, 0 or positive; a
    // text that is a prefix of the other is the smaller.
    int CompareText(std::string_view a, std::string_view b) const;
};

// The rules of a code page (Latin1: those of ISO 8859-1). Exist for the whole run.
const TCaseRules& CaseRulesOf(TCodePage page);
// a-z <-> A-Z only; every byte from 0x80 stays as it is.
const TCaseRules& AsciiCaseRules();

uint8_t AnsiUpperChar(uint8_t c);
uint8_t AnsiLowerChar(uint8_t c);
// In place, `length` bytes (the engine's CharUpperBuffA).
void AnsiUpperBuff(char* buffer, size_t length);
void AnsiLowerBuff(char* buffer, size_t length);
std::string AnsiUpperCase(std::string_view text);
std::string AnsiLowerCase(std::string_view text);
// Byte-order comparison of the upper-cased texts: negative, 0 or positive.
int AnsiCompareText(std::string_view a, std::string_view b);

} // namespace tarnis
