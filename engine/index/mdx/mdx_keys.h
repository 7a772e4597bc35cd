// The key forms of a multiple index file (".MDX"): how a key is stored in a node and
// how it is held in memory, where every key must compare as plain bytes (vkRaw) or as
// text (vkText).
//
//   'C'  stored: the text padded with blanks to the key length.
//        memory: vkText without trailing blanks, at most the key length.
//   'N'  stored, 12 bytes, for the value 0.d1d2d3... x 10^e:
//          0      e + 52
//          1      4 x (digit count) + 1, + 0x80 when negative
//          2..11  the digits as packed BCD, two per byte, first digit in the high
//                 nibble, then zeros
//        Zero is 34 01 00 ... . The digits are the value rounded to at most 16
//        significant digits and at most 15 decimal places, without trailing zeros.
//        A reader takes the sign from bit 7 of byte 1 and never depends on the count.
//        memory: vkRaw, 12 bytes that order as the stored order does:
//          0      2 for zero and positive values, 1 for negative ones
//          1      the exponent byte
//          2..11  the BCD digits
//        with bytes 1..11 inverted for a negative value. Zero (exponent byte 52, no
//        digits) so lies between the values below 0.1 and 0.1, as in every file of
//        these writers; seeks compare in the same order.
//        The digit count is what the dBase IV writers write: the digit places from
//        the units (below 1: from the first decimal place) to the last significant
//        digit: 12.5 gives 3, 10 gives 2, 0.05 gives 2, 999999999.99 gives 11.
//   'D'  stored: the day number as a little-endian IEEE double; a blank date is
//        21474835648.0, the value the dBase IV writers use (1.0E100 from other writers
//        is read as blank too), so blank dates sort after every real date.
//        memory: vkRaw, the double's 8 bytes big-endian with the sign bit set (all
//        bits inverted for a negative value), which order as the numbers do.
#pragma once

#include <cstdint>

namespace tarnis {

class TtvVariant;

constexpr int32_t MdxNumberKeyLength = 12;
constexpr int32_t MdxDateKeyLength = 8;
// The stored value of a blank date.
constexpr double MdxBlankDate = 21474835648.0;
// Stored date values from here up are blank dates (this writer's and 1.0E100).
constexpr double MdxBlankDateFloor = 1.0e10;

// The stored 12 bytes of a number.
void MDXStoredNumber(double Value, uint8_t Out[MdxNumberKeyLength]);
// Stored number bytes to the comparable form and back (the digit count recomputed).
void MDXComparableNumber(const uint8_t Stored[MdxNumberKeyLength], uint8_t Out[MdxNumberKeyLength]);
void MDXStoredFromComparable(const uint8_t Comparable[MdxNumberKeyLength],
                             uint8_t Out[MdxNumberKeyLength]);
// The value of stored number bytes.
double MDXNumberValue(const uint8_t Stored[MdxNumberKeyLength]);

// A day number (0 = blank) as the comparable date form, and a stored double to it.
void MDXComparableDate(double Day, uint8_t Out[MdxDateKeyLength]);
// The stored double (little-endian) of a comparable date form, and its value.
void MDXStoredDate(const uint8_t Comparable[MdxDateKeyLength], uint8_t Out[MdxDateKeyLength]);
double MDXDateValue(const uint8_t Comparable[MdxDateKeyLength]);

// Turns an evaluated key into its memory form for a key of type KeyType and Length
// bytes. A vkRaw value is taken as already converted.
void MDXConvertKey(TtvVariant& Key, char KeyType, int32_t Length);

} // namespace tarnis
