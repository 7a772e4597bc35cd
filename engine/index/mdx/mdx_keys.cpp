/*
 * Converts index keys between values and the byte forms of an MDX tag: numbers as a biased decimal
 * exponent, a count-and-sign byte and packed decimal digits, dates as IEEE doubles. Each kind has
 * a stored form, as written in a node, and a comparable form, built so that an unsigned byte
 * comparison orders keys. MDXConvertKey turns a key into the comparable form; the Stored and Value
 * functions turn comparable bytes back into stored bytes or a value.
 */
#include "engine/index/mdx/mdx_keys.h"

#include "engine/base/values.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace tarnis {

namespace {

// Byte 0 holds the exponent e of 0.d1d2... x 10^e plus this bias, so byte 52 means e = 0 and one
// byte covers e from -52 to 203.
constexpr int32_t ExponentBias = 52;
// At most 16 significant digits are kept, and below 1 none past the 15th decimal place.
constexpr int32_t MaxDigits = 16;
constexpr int32_t MaxDecimals = 15;
constexpr uint8_t NegativeBit = 0x80;

// The significant digits of Text (a fixed-point number without sign) and the
// exponent e of 0.d1d2... x 10^e; no digits for zero.
void DecimalDigits(const std::string& Text, std::string& Digits, int32_t& Exponent) {
    const size_t point = Text.find('.');
    const std::string whole = Text.substr(0, point);
    const std::string all = whole + (point == std::string::npos ? "" : Text.substr(point + 1));
    const size_t first = all.find_first_not_of('0');
    if (first == std::string::npos) {
        Digits.clear();
        Exponent = 0;
        return;
    }
    // For "0.050000000000000" whole is "0" and the first nonzero of "0050..." is at 2, so e = 1 -
    // 2 = -1 and the digits are "5", that is 0.5 x 10^-1.
    Exponent = static_cast<int32_t>(whole.size()) - static_cast<int32_t>(first);
    Digits = all.substr(first);
    Digits.erase(Digits.find_last_not_of('0') + 1);
}

// The same from Text in scientific notation ("d.ddde+XX" or "de+XX").
void ScientificDigits(const char* Text, std::string& Digits, int32_t& Exponent) {
    const char* mark = std::strchr(Text, 'e');
    // The text's mantissa is d.ddd, not 0.dddd, so e is its exponent plus one: "1.25e+01" gives e
    // = 2 and digits "125".
    Exponent = std::atoi(mark + 1) + 1;
    Digits = std::string(1, Text[0]);
    if (Text[1] == '.') Digits += std::string(Text + 2, mark);
    Digits.erase(Digits.find_last_not_of('0') + 1);
}

// The digit count of byte 1, as the dBase IV writers count: the digit places from
// the units (or, below 1, the first decimal place) to the last significant digit, so
// 10 has 2, 12.5 has 3 and 0.05 has 2; zero has none.
int32_t DigitCount(int32_t Exponent, int32_t Significant) {
    if (Significant == 0) return 0;
    return Exponent > 0 ? std::max(Exponent, Significant) : Significant - Exponent;
}

} // namespace

// Byte 0 is the biased exponent, byte 1 four times the digit count plus 1 with 0x80 for a negative
// value, then the digits two per byte, high nibble first, zeros after them. For 12.5: e = 2,
// digits "125", count 3, so bytes 54, 13, 0x12, 0x50.
void MDXStoredNumber(double Value, uint8_t Out[MdxNumberKeyLength]) {
    std::memset(Out, 0, MdxNumberKeyLength);
    const bool negative = Value < 0;
    const double magnitude = std::fabs(Value);
    std::string digits;
    int32_t exponent = 0;
    // Zero and NaN take neither branch and keep no digits, so they get the zero form below.
    if (std::isfinite(magnitude) && magnitude > 0) {
        // The shortest decimal that reads back as the value (a field's 12.5 is 12.5,
        // not the binary double's 16th digit).
        char text[64];
        *std::to_chars(text, text + sizeof text - 1, magnitude, std::chars_format::scientific).ptr =
            '\0';
        ScientificDigits(text, digits, exponent);
        // More digits than 16, or than 15 decimal places (from e <= 0): rounded there.
        if (static_cast<int32_t>(digits.size()) > std::min(exponent + MaxDecimals, MaxDigits)) {
            if (exponent > 0) {
                std::snprintf(text, sizeof text, "%.*e", MaxDigits - 1, magnitude);
                ScientificDigits(text, digits, exponent);
            } else {
                std::snprintf(text, sizeof text, "%.*f", MaxDecimals, magnitude);
                DecimalDigits(text, digits, exponent);
            }
        }
    } else if (std::isinf(magnitude)) {
        // Infinity becomes sixteen nines at exponent 203, the same bytes a clamped magnitude gets
        // below.
        exponent = 255 - ExponentBias;
        digits = std::string(MaxDigits, '9');
    }
    if (digits.empty()) {
        // Zero is exponent byte 52 and count 0 whatever the sign, so a negative zero stores as a
        // positive one.
        Out[0] = ExponentBias;
        Out[1] = 1;
        return;
    }
    // Magnitudes from 1E204 have no exponent byte: the largest stored magnitude.
    if (exponent + ExponentBias > 255) {
        exponent = 255 - ExponentBias;
        digits = std::string(MaxDigits, '9');
    }
    Out[0] = static_cast<uint8_t>(exponent + ExponentBias);
    const int32_t count = DigitCount(exponent, static_cast<int32_t>(digits.size()));
    Out[1] = static_cast<uint8_t>(4 * count + 1 + (negative ? NegativeBit : 0));
    for (size_t i = 0; i < digits.size(); ++i) {
        const auto digit = static_cast<uint8_t>(digits[i] - '0');
        Out[2 + i / 2] |= static_cast<uint8_t>(i % 2 == 0 ? digit << 4 : digit);
    }
}

// The count in byte 1 is dropped; the sign becomes a leading 1 (negative) or 2, followed by
// exponent and digits, all inverted when negative. Every negative key then sorts first, and among
// negatives a larger magnitude sorts lower.
void MDXComparableNumber(const uint8_t Stored[MdxNumberKeyLength],
                         uint8_t Out[MdxNumberKeyLength]) {
    const bool negative = (Stored[1] & NegativeBit) != 0;
    Out[0] = negative ? 1 : 2;
    Out[1] = Stored[0];
    std::memcpy(Out + 2, Stored + 2, MdxNumberKeyLength - 2);
    if (negative)
        for (int32_t i = 1; i < MdxNumberKeyLength; ++i)
            Out[i] = static_cast<uint8_t>(~Out[i]);
}

// The dropped count is rebuilt from the last nonzero nibble: comparable 2, 54, 0x12, 0x50 has 3
// significant nibbles, giving byte 1 = 13 again.
void MDXStoredFromComparable(const uint8_t Comparable[MdxNumberKeyLength],
                             uint8_t Out[MdxNumberKeyLength]) {
    uint8_t plain[MdxNumberKeyLength];
    std::memcpy(plain, Comparable, MdxNumberKeyLength);
    const bool negative = plain[0] == 1;
    if (negative)
        for (int32_t i = 1; i < MdxNumberKeyLength; ++i)
            plain[i] = static_cast<uint8_t>(~plain[i]);
    Out[0] = plain[1];
    std::memcpy(Out + 2, plain + 2, MdxNumberKeyLength - 2);
    // The significant digits: up to the last non-zero nibble.
    int32_t significant = 0;
    for (int32_t i = 0; i < 2 * (MdxNumberKeyLength - 2); ++i) {
        const uint8_t byte = plain[2 + i / 2];
        if ((i % 2 == 0 ? byte >> 4 : byte & 0x0F) != 0) significant = i + 1;
    }
    const int32_t count = DigitCount(plain[1] - ExponentBias, significant);
    Out[1] = static_cast<uint8_t>(4 * count + 1 + (negative ? NegativeBit : 0));
}

double MDXNumberValue(const uint8_t Stored[MdxNumberKeyLength]) {
    double value = 0;
    double scale = 0.1;
    // For 12.5 the nibbles sum to 0.125, times 10^(54 - 52) gives 12.5.
    for (int32_t i = 0; i < 2 * (MdxNumberKeyLength - 2); ++i) {
        const uint8_t byte = Stored[2 + i / 2];
        value += (i % 2 == 0 ? byte >> 4 : byte & 0x0F) * scale;
        scale /= 10;
    }
    value *= std::pow(10.0, static_cast<int32_t>(Stored[0]) - ExponentBias);
    return (Stored[1] & NegativeBit) != 0 ? -value : value;
}

void MDXComparableDate(double Day, uint8_t Out[MdxDateKeyLength]) {
    // The negated test also sends NaN to the blank date.
    if (!(Day >= 0.1 && Day < MdxBlankDateFloor)) Day = MdxBlankDate;
    uint64_t bits = std::bit_cast<uint64_t>(Day);
    // Setting the sign bit of a non-negative double, or inverting every bit of a negative one,
    // makes the bytes, most significant first, sort as the values do.
    bits = (bits >> 63) != 0 ? ~bits : bits | (uint64_t{1} << 63);
    for (int32_t i = 0; i < MdxDateKeyLength; ++i)
        Out[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
}

double MDXDateValue(const uint8_t Comparable[MdxDateKeyLength]) {
    uint64_t bits = 0;
    for (int32_t i = 0; i < MdxDateKeyLength; ++i)
        bits = bits << 8 | Comparable[i];
    // Reverses the mapping: a set top bit marks a non-negative value, whose bit is cleared;
    // otherwise every bit is inverted back.
    bits = (bits >> 63) != 0 ? bits & ~(uint64_t{1} << 63) : ~bits;
    return std::bit_cast<double>(bits);
}

void MDXStoredDate(const uint8_t Comparable[MdxDateKeyLength], uint8_t Out[MdxDateKeyLength]) {
    // The stored form is the double's own bits, low byte first.
    const uint64_t bits = std::bit_cast<uint64_t>(MDXDateValue(Comparable));
    for (int32_t i = 0; i < MdxDateKeyLength; ++i)
        Out[i] = static_cast<uint8_t>(bits >> (8 * i));
}

void MDXConvertKey(TtvVariant& Key, char KeyType, int32_t Length) {
    if (KeyType == 'C') {
        if (Key.Kind != vkText) Key.SetString(Key.AsString());
        // A Length of 0 or less keeps the whole text.
        if (Length > 0 && Key.Size > Length) Key.Size = Length;
        Key.TrimRight();
        return;
    }
    // A raw key is taken as already converted and left as it is.
    if (Key.Kind == vkRaw) return;
    if (KeyType == 'N') {
        uint8_t stored[MdxNumberKeyLength];
        uint8_t comparable[MdxNumberKeyLength];
        MDXStoredNumber(Key.AsNumber(), stored);
        MDXComparableNumber(stored, comparable);
        Key.SetBytes(comparable, MdxNumberKeyLength);
        return;
    }
    // Every type other than C and N is handled as a date.
    uint8_t comparable[MdxDateKeyLength];
    MDXComparableDate(static_cast<double>(Key.AsDate()), comparable);
    Key.SetBytes(comparable, MdxDateKeyLength);
}

} // namespace tarnis
