/*
 * Tests the code page module on four pages (CP850, CP1252, CP437, Latin-1): decoding single bytes
 * to code points, converting whole texts to and from UTF-8, the fixed OEM/ANSI byte tables, and
 * casing. The Ansi casing functions follow 1252 letters: ÿ 0xFF pairs with 0x9F. CaseRulesOf gives
 * each page its own upper and lower tables, and AsciiCaseRules cases only a to z. Several tests
 * walk all 256 bytes so that a table gap or a duplicate anywhere shows up, with AllBytes as the
 * shared input for round trips.
 */
#include "platform/code_page.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace tarnis {
namespace {

// Index equals byte value, so a test can read text[0x82] as "what became of byte 0x82".
std::string AllBytes() {
    std::string bytes;
    for (int b = 0; b < 256; ++b)
        bytes += static_cast<char>(b);
    return bytes;
}

// ---- code points ----

struct CodePointCase {
    TCodePage Page;
    uint8_t Byte;
    char32_t Expected;
};

TEST(CodePage, KnownCodePoints) {
    // The 1252 rows for 0x81, 0x8D, 0x8F, 0x90 and 0x9D expect the C1 control of the same number,
    // so even bytes without a printable character decode to something distinct.
    const CodePointCase cases[] = {
        {TCodePage::CP850, 0x41, U'A'},       {TCodePage::CP850, 0x80, U'\u00C7'},
        {TCodePage::CP850, 0x82, U'\u00E9'},  {TCodePage::CP850, 0x9F, U'\u0192'},
        {TCodePage::CP850, 0xB0, U'\u2591'},  {TCodePage::CP850, 0xD5, U'\u0131'},
        {TCodePage::CP850, 0xE1, U'\u00DF'},  {TCodePage::CP850, 0xF2, U'\u2017'},
        {TCodePage::CP850, 0xFE, U'\u25A0'},  {TCodePage::CP850, 0xFF, U'\u00A0'},
        {TCodePage::CP1252, 0x80, U'\u20AC'}, {TCodePage::CP1252, 0x81, U'\u0081'},
        {TCodePage::CP1252, 0x8D, U'\u008D'}, {TCodePage::CP1252, 0x8F, U'\u008F'},
        {TCodePage::CP1252, 0x90, U'\u0090'}, {TCodePage::CP1252, 0x9D, U'\u009D'},
        {TCodePage::CP1252, 0x8C, U'\u0152'}, {TCodePage::CP1252, 0x9F, U'\u0178'},
        {TCodePage::CP1252, 0x96, U'\u2013'}, {TCodePage::CP1252, 0xE9, U'\u00E9'},
        {TCodePage::CP437, 0x9B, U'\u00A2'},  {TCodePage::CP437, 0x9E, U'\u20A7'},
        {TCodePage::CP437, 0xE0, U'\u03B1'},  {TCodePage::CP437, 0xE1, U'\u00DF'},
        {TCodePage::CP437, 0xEC, U'\u221E'},  {TCodePage::CP437, 0xFF, U'\u00A0'},
        {TCodePage::Latin1, 0x80, U'\u0080'}, {TCodePage::Latin1, 0xE9, U'\u00E9'},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CodePointOf(c.Page, c.Byte), c.Expected)
            << "page " << static_cast<int>(c.Page) << " byte " << int(c.Byte);
}

// Decoding must be one-to-one: 256 distinct code points per page is what lets
// AllBytesRoundTripThroughUtf8OnEveryPage get every byte back.
TEST(CodePage, EveryPageDecodesTo256DistinctCodePointsWithAsciiBelow0x80) {
    for (const TCodePage page :
         {TCodePage::CP850, TCodePage::CP1252, TCodePage::CP437, TCodePage::Latin1}) {
        std::set<char32_t> seen;
        for (int b = 0; b < 256; ++b) {
            const char32_t cp = CodePointOf(page, static_cast<uint8_t>(b));
            // Bytes 0x00 to 0x7F must be plain ASCII on every page; only the upper half differs.
            if (b < 0x80) {
                EXPECT_EQ(cp, static_cast<char32_t>(b));
            }
            seen.insert(cp);
        }
        EXPECT_EQ(seen.size(), 256u) << "page " << static_cast<int>(page);
    }
}

// ---- UTF-8 ----

TEST(CodePage, DecodeKnownText) {
    EXPECT_EQ(DecodeToUtf8("Caf\x82 cr\x8Ame", TCodePage::CP850), "Café crème");
    EXPECT_EQ(DecodeToUtf8("\x80 \x9C\xFF", TCodePage::CP1252), "€ œÿ");
    EXPECT_EQ(DecodeToUtf8("\xE0\xE1", TCodePage::CP437), "αß");
    // The explicit length keeps the embedded NUL, which must pass through rather than end the
    // text.
    EXPECT_EQ(DecodeToUtf8(std::string("a\0b", 3), TCodePage::CP850), std::string("a\0b", 3));
    EXPECT_EQ(DecodeToUtf8("", TCodePage::CP1252), "");
}

TEST(CodePage, AllBytesRoundTripThroughUtf8OnEveryPage) {
    const std::string bytes = AllBytes();
    for (const TCodePage page :
         {TCodePage::CP850, TCodePage::CP1252, TCodePage::CP437, TCodePage::Latin1}) {
        const std::string utf8 = DecodeToUtf8(bytes, page);
        std::string back;
        // ASSERT rather than EXPECT, because back is meaningless if encoding failed.
        ASSERT_TRUE(EncodeFromUtf8(utf8, page, back)) << "page " << static_cast<int>(page);
        EXPECT_EQ(back, bytes) << "page " << static_cast<int>(page);
    }
}

TEST(CodePage, EncodeKnownTextAndMissingCharacters) {
    struct Case {
        const char* Utf8;
        TCodePage Page;
        std::string Expected;
    };
    const Case cases[] = {
        {"Café", TCodePage::CP850, "Caf\x82"},
        {"Café", TCodePage::CP1252, "Caf\xE9"},
        {"€", TCodePage::CP1252, "\x80"},
        {"€", TCodePage::CP850, "?"},  // no euro sign in 850
        {"╬", TCodePage::CP1252, "?"}, // no box drawing in 1252
        {"╬", TCodePage::CP850, "\xCE"},
        {"Ā", TCodePage::Latin1, "?"}, // U+0100 is past Latin-1
        {"日本", TCodePage::CP437, "??"},
        {"😀x", TCodePage::CP850, "?x"},
    };
    for (const auto& c : cases) {
        // Prefilled so the test shows out is replaced, not appended to.
        std::string out = "junk";
        ASSERT_TRUE(EncodeFromUtf8(c.Utf8, c.Page, out)) << c.Utf8;
        EXPECT_EQ(out, c.Expected) << c.Utf8;
    }
}

// Every malformed or out-of-range sequence makes EncodeFromUtf8 return false, whatever the target
// page.
TEST(CodePage, EncodeRejectsMalformedUtf8) {
    const std::string cases[] = {
        "\x80",             // continuation byte without a lead
        "\xC3",             // truncated two-byte form
        "a\xE2\x82",        // truncated three-byte form
        "\xC0\x80",         // overlong NUL
        "\xE0\x80\xAF",     // overlong '/'
        "\xED\xA0\x80",     // UTF-16 surrogate
        "\xF4\x90\x80\x80", // past U+10FFFF
        "\xF5\x80\x80\x80", // invalid lead
        "\xC3\x28",         // bad continuation
        "\xFF",
    };
    for (const auto& text : cases) {
        // A failed encode must leave out exactly as it was.
        std::string out = "unchanged";
        EXPECT_FALSE(EncodeFromUtf8(text, TCodePage::CP1252, out)) << testing::PrintToString(text);
        EXPECT_EQ(out, "unchanged");
    }
}

// ---- OEM <-> ANSI ----

TEST(CodePage, OemAnsiTablesAreExactInverses) {
    // Each table undoing the other means both are permutations of 0 to 255, so OEM to ANSI to OEM
    // never loses a byte.
    for (int b = 0; b < 256; ++b) {
        EXPECT_EQ(AnsiToOemTable[OemToAnsiTable[b]], b) << "oem byte " << b;
        EXPECT_EQ(OemToAnsiTable[AnsiToOemTable[b]], b) << "ansi byte " << b;
    }
    // Identity below 0x80 is checked one way only; the inverse check above carries it to
    // AnsiToOemTable.
    for (int b = 0; b < 0x80; ++b)
        EXPECT_EQ(OemToAnsiTable[b], b);
}

TEST(CodePage, OemAnsiKnownPairs) {
    struct Pair {
        uint8_t Oem, Ansi;
    };
    // The first thirteen pairs are characters both pages have; the last three show how bytes with
    // no counterpart are matched up.
    const Pair pairs[] = {
        {0x80, 0xC7}, // Ç
        {0x82, 0xE9}, // é
        {0x85, 0xE0}, // à
        {0x87, 0xE7}, // ç
        {0x8A, 0xE8}, // è
        {0x90, 0xC9}, // É
        {0x9C, 0xA3}, // £
        {0x9F, 0x83}, // ƒ
        {0xB7, 0xC0}, // À
        {0xE1, 0xDF}, // ß
        {0xE6, 0xB5}, // µ
        {0xF8, 0xB0}, // °
        {0xFF, 0xA0}, // no-break space
        {0xB0, 0x80}, // first unpaired 850 byte (░) takes the first unpaired 1252 byte (€)
        {0xD5, 0x98}, // ı, the 24th unpaired byte, takes the 24th (˜)
        {0xFE, 0x9F}, // last unpaired 850 byte (■) takes the last unpaired 1252 byte (Ÿ)
    };
    for (const auto& p : pairs) {
        EXPECT_EQ(OemToAnsiTable[p.Oem], p.Ansi) << "oem " << int(p.Oem);
        EXPECT_EQ(AnsiToOemTable[p.Ansi], p.Oem) << "ansi " << int(p.Ansi);
    }
}

// The pairing rule, checked through the code points: shared characters meet, and the
// rest are matched in ascending byte order on both sides.
TEST(CodePage, OemAnsiPairingFollowsTheCharacters) {
    // Recomputes the whole table from the code points instead of trusting a list of pairs.
    std::vector<int> unpairedOem, unpairedAnsi;
    for (int oem = 0x80; oem < 256; ++oem) {
        const char32_t cp = CodePointOf(TCodePage::CP850, static_cast<uint8_t>(oem));
        int ansi = -1;
        // The loop keeps the last match; there is at most one, since 1252 decodes to distinct code
        // points.
        for (int a = 0x80; a < 256; ++a)
            if (CodePointOf(TCodePage::CP1252, static_cast<uint8_t>(a)) == cp) ansi = a;
        if (ansi >= 0)
            EXPECT_EQ(OemToAnsiTable[oem], ansi) << "oem " << oem;
        else
            unpairedOem.push_back(oem);
    }
    for (int a = 0x80; a < 256; ++a) {
        const char32_t cp = CodePointOf(TCodePage::CP1252, static_cast<uint8_t>(a));
        bool shared = false;
        for (int o = 0x80; o < 256; ++o)
            shared = shared || CodePointOf(TCodePage::CP850, static_cast<uint8_t>(o)) == cp;
        if (!shared) unpairedAnsi.push_back(a);
    }
    // 31 bytes of 850 have no character in 1252, and 1252 has the same number without one in 850;
    // the i-th of each list must be paired, e.g. 0xB0 (first) with 0x80 and 0xFE (last) with 0x9F.
    ASSERT_EQ(unpairedOem.size(), 31u);
    ASSERT_EQ(unpairedAnsi.size(), unpairedOem.size());
    for (size_t i = 0; i < unpairedOem.size(); ++i)
        EXPECT_EQ(OemToAnsiTable[unpairedOem[i]], unpairedAnsi[i]) << "oem " << unpairedOem[i];
}

TEST(CodePage, BufferConversionsRoundTripAllBytes) {
    std::string text = AllBytes();
    // The whole buffer is converted in place, so text[0x82] turns from 0x82 into 0xE9 (é).
    OemToAnsiBuff(text.data(), text.size());
    EXPECT_EQ(static_cast<uint8_t>(text[0x82]), 0xE9);
    EXPECT_NE(text, AllBytes());
    AnsiToOemBuff(text.data(), text.size());
    EXPECT_EQ(text, AllBytes());

    std::string partial = "\x82\x82";
    // The length 1 limits conversion to the first byte, and the second 0x82 must stay as it was.
    OemToAnsiBuff(partial.data(), 1);
    EXPECT_EQ(partial, "\xE9\x82");
    AnsiToOemBuff(partial.data(), 1);
    EXPECT_EQ(partial, "\x82\x82");
}

// ---- casing ----

TEST(CodePage, CasePairs) {
    struct Pair {
        uint8_t Lower, Upper;
    };
    // 1252 pairs, including capitals that sit in 0x80 to 0x9F (Œ, Š, Ž, Ÿ) and ÿ, whose capital is
    // far from it at 0x9F.
    const Pair pairs[] = {
        {'a', 'A'},   {'m', 'M'},   {'z', 'Z'},   {0xE0, 0xC0}, // à À
        {0xE7, 0xC7}, {0xE9, 0xC9}, {0xEA, 0xCA}, {0xF0, 0xD0}, // ç Ç, é É, ê Ê, ð Ð
        {0xF6, 0xD6}, {0xF8, 0xD8}, {0xFE, 0xDE}, {0xFF, 0x9F}, // ö Ö, ø Ø, þ Þ, ÿ Ÿ
        {0x9C, 0x8C}, {0x9A, 0x8A}, {0x9E, 0x8E},               // œ Œ, š Š, ž Ž
    };
    for (const auto& p : pairs) {
        EXPECT_EQ(AnsiUpperChar(p.Lower), p.Upper) << int(p.Lower);
        // Each pair is also checked the idempotent way: upper of a capital and lower of a small
        // letter change nothing.
        EXPECT_EQ(AnsiUpperChar(p.Upper), p.Upper) << int(p.Upper);
        EXPECT_EQ(AnsiLowerChar(p.Upper), p.Lower) << int(p.Upper);
        EXPECT_EQ(AnsiLowerChar(p.Lower), p.Lower) << int(p.Lower);
    }
}

TEST(CodePage, CaselessCharactersStay) {
    // Letters without a case partner in 1252 (ß, µ), symbols, and several bytes of 0x80 to 0x9F
    // must survive both functions unchanged.
    const uint8_t same[] = {'0',  '9',  '@',  '[',  '`',  '{',  ' ', 0x00, 0x7F,
                            0xDF, // ß
                            0xB5, // µ
                            0xF7, // ÷
                            0xD7, // ×
                            0xAA, 0xBA, 0x80, 0x83, 0x9B, 0x8B, 0xA0};
    for (const uint8_t c : same) {
        EXPECT_EQ(AnsiUpperChar(c), c) << int(c);
        EXPECT_EQ(AnsiLowerChar(c), c) << int(c);
    }
}

TEST(CodePage, CasingIsConsistentOverAllBytes) {
    int changedByUpper = 0;
    for (int b = 0; b < 256; ++b) {
        const auto c = static_cast<uint8_t>(b);
        const uint8_t upper = AnsiUpperChar(c);
        const uint8_t lower = AnsiLowerChar(c);
        EXPECT_EQ(AnsiUpperChar(upper), upper) << b;
        EXPECT_EQ(AnsiLowerChar(lower), lower) << b;
        // A byte is changed by at most one of the two functions, never by both.
        EXPECT_TRUE(upper == c || lower == c) << b;
        if (upper != c) {
            ++changedByUpper;
            EXPECT_EQ(AnsiLowerChar(upper), c) << b;
        }
        if (lower != c) {
            EXPECT_EQ(AnsiUpperChar(lower), c) << b;
        }
    }
    // Only bytes that upper-casing changes are counted, so each pair counts once, through its
    // small letter; 26 of them are the ASCII letters.
    EXPECT_EQ(changedByUpper, 26 + 30 + 4);
}

TEST(CodePage, StringCasingAndBuffers) {
    // Strings are cased byte by byte with the same rules: ß 0xDF and digits stay, ÿ becomes 0x9F
    // and œ 0x9C becomes 0x8C.
    EXPECT_EQ(AnsiUpperCase("d\xE9j\xE0 vu \xFF\x9C\xDF 1"), "D\xC9J\xC0 VU \x9F\x8C\xDF 1");
    EXPECT_EQ(AnsiLowerCase("D\xC9J\xC0 VU \x9F\x8C\xDF 1"), "d\xE9j\xE0 vu \xFF\x9C\xDF 1");
    // The embedded NUL does not end the string.
    EXPECT_EQ(AnsiUpperCase(std::string("a\0b", 3)), std::string("A\0B", 3));

    std::string text = "abcdef";
    // Only the first 3 bytes change: "ABCdef".
    AnsiUpperBuff(text.data(), 3);
    EXPECT_EQ(text, "ABCdef");
    // Lowers the four bytes from index 1, "BCde", giving "Abcdef"; 'A' at index 0 is outside the
    // range.
    AnsiLowerBuff(text.data() + 1, 4);
    EXPECT_EQ(text, "Abcdef");
}

// Case-blind comparison compares upper-cased bytes: 'a' folds to 'A', so "Z" sorts after "a", and
// '_' (0x5F) after 'A'; byte order, not alphabet, places É after Z.
TEST(CodePage, CompareText) {
    struct Case {
        const char* A;
        const char* B;
        int Sign;
    };
    const Case cases[] = {
        {"abc", "ABC", 0},   {"\xE9t\xE9", "\xC9T\xC9", 0}, // été / ÉTÉ
        {"\xFF", "\x9F", 0},                                // ÿ / Ÿ
        {"a", "b", -1},      {"B", "a", 1},
        {"Z", "a", 1}, // 'Z' after 'A'
        {"ab", "a", 1},      {"", "a", -1},
        {"", "", 0},         {"\xE9", "z", 1}, // É (0xC9) sorts after Z by byte
        {"_", "a", 1},                         // '_' (0x5F) after 'A' (0x41)
    };
    for (const auto& c : cases) {
        const int result = AnsiCompareText(c.A, c.B);
        // Only the sign is checked, since the size of the result is not part of what the tests
        // expect.
        const int sign = (result > 0) - (result < 0);
        EXPECT_EQ(sign, c.Sign) << c.A << " vs " << c.B;
    }
}

// ---- case rules of each code page ----

struct PageCase {
    const char* Rules;
    const TCaseRules& Cases;
    uint8_t Lower, Upper; // equal when the byte has no other case under these rules
};

// Each row is a byte and its expected capital under one page's own rules; a row whose two bytes
// are equal says the byte has no other case there.
const PageCase PageCases[] = {
    {"850", CaseRulesOf(TCodePage::CP850), 0x82, 0x90},     // é É
    {"850", CaseRulesOf(TCodePage::CP850), 0x87, 0x80},     // ç Ç
    {"850", CaseRulesOf(TCodePage::CP850), 0x85, 0xB7},     // à À
    {"850", CaseRulesOf(TCodePage::CP850), 0x88, 0xD2},     // ê Ê
    {"850", CaseRulesOf(TCodePage::CP850), 0x9B, 0x9D},     // ø Ø
    {"850", CaseRulesOf(TCodePage::CP850), 0x98, 0x98},     // ÿ: no Ÿ in 850
    {"850", CaseRulesOf(TCodePage::CP850), 0xD5, 0xD5},     // dotless ı stays
    {"850", CaseRulesOf(TCodePage::CP850), 0xA3, 0xE9},     // ú Ú (0xE9 is é in 1252)
    {"437", CaseRulesOf(TCodePage::CP437), 0x82, 0x90},     // é É
    {"437", CaseRulesOf(TCodePage::CP437), 0xA4, 0xA5},     // ñ Ñ
    {"437", CaseRulesOf(TCodePage::CP437), 0x83, 0x83},     // â: no Â in 437
    {"437", CaseRulesOf(TCodePage::CP437), 0x85, 0x85},     // à: no À in 437
    {"1252", CaseRulesOf(TCodePage::CP1252), 0xE9, 0xC9},   // é É
    {"1252", CaseRulesOf(TCodePage::CP1252), 0xFF, 0x9F},   // ÿ Ÿ
    {"1252", CaseRulesOf(TCodePage::CP1252), 0x82, 0x82},   // ‚ is no letter
    {"latin1", CaseRulesOf(TCodePage::Latin1), 0xE9, 0xC9}, // é É
    {"latin1", CaseRulesOf(TCodePage::Latin1), 0xFF, 0xFF}, // no Ÿ in Latin-1
    {"ascii", AsciiCaseRules(), 'q', 'Q'},
    {"ascii", AsciiCaseRules(), 0xE9, 0xE9},
    {"ascii", AsciiCaseRules(), 0x82, 0x82},
};

TEST(CodePage, EachPageCasesItsOwnLetters) {
    for (const auto& c : PageCases) {
        // Checks three ways: small to capital, capital back to small, and a capital staying a
        // capital.
        EXPECT_EQ(c.Cases.Upper[c.Lower], c.Upper) << c.Rules << " " << int(c.Lower);
        EXPECT_EQ(c.Cases.Lower[c.Upper], c.Lower) << c.Rules << " " << int(c.Upper);
        EXPECT_EQ(c.Cases.Upper[c.Upper], c.Upper) << c.Rules << " " << int(c.Upper);
    }
}

// Every page pairs each capital with one small letter, both ways, and the pairs are
// the same letters under the page's code points.
TEST(CodePage, EveryPageCasingIsAPairingOfTheSameLetters) {
    const TCodePage pages[] = {TCodePage::CP850, TCodePage::CP437, TCodePage::CP1252,
                               TCodePage::Latin1};
    for (const TCodePage page : pages) {
        const TCaseRules& cases = CaseRulesOf(page);
        int changed = 0;
        for (int b = 0; b < 256; ++b) {
            const auto c = static_cast<uint8_t>(b);
            const uint8_t upper = cases.Upper[c];
            EXPECT_EQ(cases.Upper[upper], upper) << b;
            if (upper == c) continue;
            ++changed;
            EXPECT_EQ(cases.Lower[upper], c) << b;
            const char32_t small = CodePointOf(page, c);
            const char32_t capital = CodePointOf(page, upper);
            EXPECT_TRUE(capital + 0x20 == small || capital + 1 == small || capital == 0x178)
                << int(page) << " " << b;
        }
        // More than 26 changed bytes means each page cases letters beyond ASCII, while the ASCII
        // rules below must change exactly the 26 letters.
        EXPECT_GT(changed, 26) << int(page);
    }
    int asciiChanged = 0;
    for (int b = 0; b < 256; ++b)
        asciiChanged += AsciiCaseRules().Upper[b] != b;
    EXPECT_EQ(asciiChanged, 26);
}

TEST(CodePage, CaseRulesOnTexts) {
    const TCaseRules& oem = CaseRulesOf(TCodePage::CP850);
    // Under 850 rules 0x82 (é) uppercases to 0x90 (É) and 0x87 (ç) to 0x80 (Ç), next to plain
    // ASCII.
    EXPECT_EQ(oem.UpperCase("\x82t\x82 \x87"
                            "a"),
              "\x90T\x90 \x80"
              "A"); // été ça
    // The ASCII rules leave every byte above 0x7F alone, whatever page it came from.
    EXPECT_EQ(AsciiCaseRules().UpperCase("\x82t\xE9"), "\x82T\xE9");
    std::string text = "\x90T\x90";
    oem.LowerBuff(text.data(), text.size());
    EXPECT_EQ(text, "\x82t\x82");
    // Comparison folds case with the same page rules, so été and ÉTÉ compare equal under 850 but
    // not under ASCII rules.
    EXPECT_EQ(oem.CompareText("\x82t\x82", "\x90T\x90"), 0);
    EXPECT_NE(AsciiCaseRules().CompareText("\x82t\x82", "\x90T\x90"), 0);
    // Under 1252, 0x82 is no letter and 0x90 is a control, so they are not a case pair there.
    EXPECT_NE(CaseRulesOf(TCodePage::CP1252).CompareText("\x82", "\x90"), 0);
}

} // namespace
} // namespace tarnis
