// The built-in functions and their registry. Each works in the call's buffer and
// the call node's two scratch buffers, so a call allocates nothing once its buffers
// have grown to the values they carry.
#include "engine/expr/builtin_functions.h"

#include "engine/base/dates.h"
#include "platform/code_page.h"
#include "platform/format_settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

namespace tarnis {

namespace {

// Every caller passes a type word, so CHR's failure reads "A Byte value is required but invalid"
// and a bad PAD fill reads "A Char value is required but invalid".
[[noreturn]] void RaiseInvalid(const char* What) {
    RaiseExpression(std::string("A ") + What + " value is required but invalid");
}

// Takes a 64-bit length so a 32-bit count compares without overflow; zero and negative lengths
// always pass, and the callers (FormatStr, PadMain, Space) check before they fill or allocate the
// text.
void CheckTextLength(int64_t length) {
    if (length > static_cast<int64_t>(MaxTextResult))
        RaiseExpression("Text result longer than " + std::to_string(MaxTextResult) + " characters");
}

// Truncated toward zero into the 32-bit range; not a number counts as 0.
int32_t TruncInt(double x) {
    // Checked first because every comparison with NaN is false, so NaN would otherwise reach the
    // cast, which is undefined for values that do not fit.
    if (std::isnan(x)) return 0;
    // Saturates instead of casting out-of-range doubles: 3e9 gives 2147483647 and -1e12 gives the
    // minimum.
    if (x >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (x <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    // The cast truncates toward zero: -2.7 becomes -2 and 2.7 becomes 2.
    return static_cast<int32_t>(x);
}

// Two result type codes count as numbers: rtNumber and 5. The functions that branch on an
// argument's actual type (AT, DESCEND, DTOC, EMPTY, STR, SUBSTR) test through here, not against
// rtNumber alone.
bool IsNumberType(uint8_t Type) {
    return Type == rtNumber || Type == 5;
}
// Two result type codes count as dates, rtDate and 7, in the same way as IsNumberType.
bool IsDateType(uint8_t Type) {
    return Type == rtDate || Type == 7;
}

// The day number of a date value for the date routines: the truncated value, 0 (the
// blank date) when it lies outside the 32-bit range.
int32_t DayNumber(double d) {
    // The range test is written negated so that NaN, which fails both comparisons, also gives 0.
    // Example: 2451545.9 becomes day 2451545.
    const double day = std::trunc(d);
    if (!(day >= std::numeric_limits<int32_t>::min() && day <= std::numeric_limits<int32_t>::max()))
        return 0;
    return static_cast<int32_t>(day);
}

// Argument Index as text, left in Buffer; the returned text can be changed in place.
std::string& TextArgument(TtvExpFunction& Node, int32_t Index, TtvExpBuffer& Buffer) {
    // Asks for rtText and ignores the actual type. The result is the text held inside Buffer, so a
    // caller that later reads another argument into the same Buffer loses it; that is why LEFT,
    // RIGHT, PAD and SUBSTR read their numbers into Node.Work[0].
    uint8_t actual = rtNone;
    Node.GetArgument(Index, Buffer, rtText, actual);
    return Buffer.TextBytes();
}

// Expected lets DOW, DTOC and DTOS ask for a date. The value is still read back through AsNumber,
// so a date arrives as its day value.
double NumberArgument(TtvExpFunction& Node, int32_t Index, TtvExpBuffer& Buffer,
                      uint8_t Expected = rtNumber) {
    uint8_t actual = rtNone;
    Node.GetArgument(Index, Buffer, Expected, actual);
    return Buffer.AsNumber();
}

// Only sets the type: the caller must already have left its result in Buffer's text, which is
// where TextArgument put the argument.
bool TextResult(uint8_t& Type) {
    Type = rtText;
    return true;
}

// Writing the number replaces whatever text Buffer held. Every argument must therefore be read
// before this call, as LEN does by taking s.size() as an argument.
bool NumberResult(TtvExpBuffer& Buffer, uint8_t& Type, double Value) {
    Buffer.SetNumber(Value);
    Type = rtNumber;
    return true;
}

// find_first_not_of gives npos for an all-blank text; min with size turns that into erasing
// everything. Example: "  ab" erases 2 characters.
void TrimLeft(std::string& text) {
    text.erase(0, std::min(text.find_first_not_of(' '), text.size()));
}

// Only blanks (0x20) are removed; tabs and other white space stay.
void TrimRight(std::string& text) {
    size_t end = text.size();
    while (end > 0 && text[end - 1] == ' ')
        --end;
    text.resize(end);
}

// A whole number computed as a 32-bit integer when it is one.
double AsWholeNumber(double rounded) {
    // The round trip through int32_t turns a negative zero into 0: CEILING(-0.5) gives 0, not -0.
    // Values outside the range, infinities and NaN (whose comparisons fail) come back unchanged.
    if (rounded >= std::numeric_limits<int32_t>::min() &&
        rounded <= std::numeric_limits<int32_t>::max())
        return static_cast<double>(static_cast<int32_t>(rounded));
    return rounded;
}

// The needle goes into Work[0], the haystack into Work[1] and the occurrence number into Buffer,
// so none of the three overwrites another. A third argument that is not a number, including an
// absent one, means the first occurrence.
bool ExecuteAt(TtvExpFunction& Node, TtvExpBuffer& Buffer, uint8_t& Type, bool IgnoreCase) {
    std::string& needle = TextArgument(Node, 0, Node.Work[0]);
    std::string& haystack = TextArgument(Node, 1, Node.Work[1]);
    uint8_t actual = rtNone;
    Node.GetArgument(2, Buffer, rtAny, actual);
    int32_t n = IsNumberType(actual) ? TruncInt(Buffer.AsNumber()) : 1;
    // ATC upper-cases both scratch copies with the handler's case rules, so the search ignores
    // case under the same rules as UPPER.
    if (IgnoreCase) {
        const TCaseRules& cases = Node.Handler->CaseRules();
        cases.UpperBuff(needle.data(), needle.size());
        cases.UpperBuff(haystack.data(), haystack.size());
    }
    size_t result = 0;
    size_t from = 0;
    // Each match resumes one byte after its start, so overlapping matches count: AT("aa","aaa",2)
    // finds 0 then 1 and gives 2. An empty needle, an occurrence number of 0 or less, or a needle
    // never found gives 0.
    while (n > 0 && !needle.empty()) {
        const size_t at = haystack.find(needle, from);
        if (at == std::string::npos) break;
        result = at + 1;
        from = at + 1;
        --n;
    }
    // The position is 1-based: AT("b","abc") gives 2.
    return NumberResult(Buffer, Type, static_cast<double>(result));
}

// Writes Value in fixed notation with Decimals digits after a "." into Out, rounded
// half away from zero on the exact decimal value of the double, with a "-" only when
// a digit is not zero: the rule of the platform's FormatFixed, without its heap
// buffer, because STR runs once per record in index builds. False when the text
// would not fit the stack buffers (very many decimals); FormatFixed does those.
bool FormatFixedInto(std::string& Out, double Value, int32_t Decimals) {
    // Beyond 200 decimals the function returns false and FormatStr uses FormatFixed instead.
    constexpr int32_t MostDecimals = 200;
    if (Decimals > MostDecimals) return false;
    // A double m * 2^-k has k fraction digits; printing them all makes the
    // expansion exact.
    int32_t exactDecimals = 0;
    // frexp gives |Value| = f * 2^e with f in [0.5,1); scaling f by 2^53 gives the integer
    // mantissa m, so |Value| = m * 2^(e-53). Trailing zero bits are then dropped. Example: 0.75
    // gives m = 3*2^51 and 53 bits, which become m = 3 and 2 bits, and 0.75 has exactly 2
    // decimals.
    if (Value != 0) {
        int binaryExponent = 0;
        const double fraction = std::frexp(std::fabs(Value), &binaryExponent);
        auto mantissa = static_cast<uint64_t>(std::ldexp(fraction, 53));
        int32_t fractionBits = 53 - binaryExponent;
        while (fractionBits > 0 && (mantissa & 1) == 0) {
            mantissa >>= 1;
            --fractionBits;
        }
        exactDecimals = std::max(fractionBits, 0);
    }
    // One digit past the kept decimals decides the rounding, and at least exactDecimals digits
    // make to_chars print the exact value, so that digit is never itself rounded. Example: the
    // double nearest 2.675 is 2.67499999…, so STR(2.675,4,2) shows 2.67.
    const int32_t precision = std::max(Decimals + 1, exactDecimals);
    // digits[0] stays free for a carry out of the first digit.
    char digits[1500];
    // The magnitude is printed and the sign added later. to_chars reports an error when the digits
    // do not fit, and the caller then falls back.
    const auto printed = std::to_chars(digits + 1, digits + sizeof digits, std::fabs(Value),
                                       std::chars_format::fixed, precision);
    if (printed.ec != std::errc()) return false;
    char* const first = digits + 1;
    char* const point = std::find(first, printed.ptr, '.');
    if (point == printed.ptr) return false;
    // Because the expansion is exact, a digit of 5 or more means at or past the half, so ties
    // round away from zero.
    const bool roundUp = point[1 + Decimals] >= '5';
    // The kept fraction digits move over the point: first..end is the number
    // without its point.
    std::memmove(point, point + 1, static_cast<size_t>(Decimals));
    char* begin = first;
    char* const end = point + Decimals;
    // Trailing 9s turn to 0 and the first other digit goes up; when every digit was 9 a 1 goes
    // into the reserved digits[0]. Example: 99.5 with 0 decimals turns "99" into "00", then begin
    // moves back for "100".
    if (roundUp) {
        char* at = end;
        while (at > begin && at[-1] == '9')
            *--at = '0';
        if (at == begin)
            *--begin = '1';
        else
            ++at[-1];
    }
    // The integer digit count includes a carried 1.
    const size_t intDigits = static_cast<size_t>(end - begin) - static_cast<size_t>(Decimals);
    Out.clear();
    // Example: -0.004 with 2 decimals becomes "0.00", not "-0.00"; the same holds for a negative
    // zero.
    if (Value < 0 && std::find_if(begin, end, [](char c) { return c != '0'; }) != end) Out += '-';
    Out.append(begin, intDigits);
    if (Decimals > 0) {
        Out += '.';
        Out.append(begin + intDigits, static_cast<size_t>(Decimals));
    }
    return true;
}

// STR's formatting: Value right-aligned in Width characters with Decimals digits.
// Scratch receives the plain text on the way.
void FormatStr(std::string& out, std::string& scratch, double Value, int32_t Width,
               int32_t Decimals) {
    // Clearing first makes a width of 0 or less give an empty text.
    out.clear();
    if (Width <= 0) return;
    CheckTextLength(Width);
    if (Decimals < 0) Decimals = 0;
    // With decimals the text holds at least a digit, the point and the decimals.
    if (std::isfinite(Value) && (Decimals == 0 || static_cast<int64_t>(Decimals) + 2 <= Width)) {
        if (!FormatFixedInto(scratch, Value, Decimals)) scratch = FormatFixed(Value, Decimals);
        // Example: STR(3.14159,8,2) gives "    3.14", while STR(12345,3) gives "***".
        if (scratch.size() <= static_cast<size_t>(Width)) {
            out.assign(static_cast<size_t>(Width) - scratch.size(), ' ');
            out += scratch;
            return;
        }
    }
    out.assign(static_cast<size_t>(Width), '*');
}

// Letters without a code (vowels, H, W, Y) and every non-letter give a blank, which the caller
// skips. Only capitals are listed because the text is upper-cased first.
char SoundexCode(char c) {
    switch (c) {
    case 'B':
    case 'F':
    case 'P':
    case 'V':
        return '1';
    case 'C':
    case 'G':
    case 'J':
    case 'K':
    case 'Q':
    case 'S':
    case 'X':
    case 'Z':
        return '2';
    case 'D':
    case 'T':
        return '3';
    case 'L':
        return '4';
    case 'M':
    case 'N':
        return '5';
    case 'R':
        return '6';
    default:
        return ' ';
    }
}

} // namespace

// ---- ALLTRIM ----

std::string TtvUDFAllTrim::FunctionName() const {
    return "ALLTRIM";
}

// Trims the argument's text in place inside Buffer, so the result needs no copy.
bool TtvUDFAllTrim::Execute(TtvExpFunction& Node, TtvExpBuffer& Buffer, uint8_t& Type) {
    std::string& s = TextArgument(Node, 0, Buffer);
    TrimRight(s);
    TrimLeft(s);
    return TextResult(Type);
}

// ---- ASC ----

std::string TtvUDFAsc::FunctionName() const {
    return "ASC";
}

bool TtvUDFAsc::Execute(TtvExpFunction& Node, TtvExpBuffer& Buffer, uint8_t& Type) {
    const std::string& s = TextArgument(Node, 0, Buffer);
    // The first byte is read as unsigned, giving 0 to 255 for ANSI text; an empty text gives 0.
    const double code = s.empty() ? 0 : static_cast<unsigned char>(s.front());
    return NumberResult(Buffer, Type, code);
}

// ---- AT, ATC ----

std::string TtvUDFAt::FunctionName() const {
    return "AT";
}

bool TtvUDFAt::Execute(TtvExpFunction& Node, TtvExpBuffer& Buffer, uint8_t& Type) {
    return ExecuteAt(Node, Buffer, Type, false);
}

std::string TtvUDFAtC::FunctionName() const {
    return "ATC";
}

// The same search as AT, with both texts upper-cased first.
bool TtvUDFAtC::Execute(TtvExpFunction& Node, TtvExpBuffer& Buffer, uint8_t& Type) {
    return ExecuteAt(Node, Buffer, Type, true);
}

// ---- CEILING, FLOOR ----

std::string TtvUDFCeiling::FunctionName() const {
    return "CEILING";
}

bool TtvUDFCeiling::Execute(TtvExpFunction& Node, TtvExpBuffer& Buffer, uint8_t& Type) {
    const double x = NumberArgument(Node, 0, Buffer);
    // Example: CEILING(2.1) gives 3.
    return NumberResult(Buffer, Type, AsWholeNumber(std::ceil(x)));
}

std::string TtvUDFFloor::FunctionName() const {
    return "FLOOR";
}

bool TtvUDFFloor::Execute(TtvExpFunction& Node, TtvExpBuffer& Buffer, uint8_t& Type) {
    const double x = NumberArgument(Node, 0, Buffer);
    // Example: FLOOR(-2.1) gives -3.
    return NumberResult(Buffer, Type, AsWholeNumber(std::floor(x)));
}

// ---- CHR ----

std::string TtvUDFChr::FunctionName() const {
    return "CHR";
}

bool TtvUDFChr::Execute(TtvExpFunction& Node, TtvExpBuffer& Buffer, uint8_t& Type) {
    // Truncated first: CHR(65.9) gives "A". A code below 0, above 255 or NaN fails the range test.
    const double code = std::trunc(NumberArgument(Node, 0, Buffer));
    if (!(code >= 0 && code <= 255)) RaiseInvalid("Byte");
    std::string& out = Buffer.TextBytes();
    out.clear();
    // CHR(0) gives an empty text, not a zero byte.
    if (code != 0) out.push_back(static_cast<char>(static_cast<unsigned char>(code)));
    return TextResult(Type);
}

// ---- CTOD, DATE ----

std::string TtvUDFCTOD::FunctionName() const {
    return "CTOD";
}

bool TtvUDFCTOD::Execute(TtvExpFunction& Node, TtvExpBuffer& Buffer, uint8_t& Type) {
    const std::string& s = TextArgument(Node, 0, Buffer);
    // An empty text gives the blank date without calling the parser.
    const double date = s.empty() ? BlankDateValue : EngineDates.ParseDate(s);
    Buffer.SetDate(date);
    Type = rtDate;
    return true;
}

std::string TtvUDFDate::FunctionName() const {
    return "DATE";
}

bool TtvUDFDate::Execute(TtvExpFunction& /*Node*/, TtvExpBuffer& Buffer, uint8_t& Type) {
    // Reads no argument: the result is EngineDates' current day.
    Buffer.SetDate(EngineDates.Today());
    Type = rtDate;
    return true;
}

// ---- DESCEND ----

std::string TtvUDFDescend::FunctionName() const {
    return "DESCEND";
}

// Each kind is reversed so that a key built on it sorts backwards. A date is subtracted from a
// fixed constant, so a later day gives a smaller value, while the blank date stays blank. A
// nonzero number is negated, and 0 stays 0.
bool TtvUDFDescend::Execute(TtvExpFunction& Node, TtvExpBuffer& Buffer, uint8_t& Type) {
    uint8_t actual = rtNone;
    Node.GetArgument(0, Buffer, rtAny, actual);
    if (IsDateType(actual)) {
        const double d = Buffer.AsNumber();
        if (d != BlankDateValue) Buffer.ReplaceNumber(5231808 - d);
    } else if (IsNumberType(actual)) {
        const double x = Buffer.AsNumber();
        if (x != 0) Buffer.ReplaceNumber(-x);
    } else if (actual == rtText) {
        // Each byte c becomes (256 - c) % 256: 'A' (65) gives 191 and 'B' (66) gives 190, so the
        // order flips. A zero byte stays 0.
        for (char& c : Buffer.TextBytes())
            c = static_cast<char>((256 - static_cast<unsigned char>(c)) % 256);
    } else if (actual == rtLogical) {
        Buffer.SetLogical(!Buffer.AsLogical());
    } else if (Buffer.Size() > 0) {
        Buffer.MutableData()[0] = 0;
    }
    Type = actual;
    return true;
}

// ---- DOW, DTOC, DTOS ----

std::string TtvUDFDOW::FunctionName() const {
    return "DOW";
}

bool TtvUDFDOW::Execute(TtvExpFunction& Node, TtvExpBuffer& Buffer, uint8_t& Type) {
    const double d = NumberArgument(Node, 0, Buffer, rtDate);
    // The blank date and day numbers of 0 or less give 0 instead of calling WeekDay.
    const int32_t day = d == BlankDateValue ? 0 : DayNumber(d);
    return NumberResult(Buffer, Type, day <= 0 ? 0 : EngineDates.WeekDay(day));
}

std::string TtvUDFDTOC::FunctionName() const {
    return "DTOC";
}

bool TtvUDFDTOC::Execute(TtvExpFunction& Node, TtvExpBuffer& Buffer, uint8_t& Type) {
    // The date is saved in d before argument 1 replaces Buffer's contents. A mode of exactly 1
    // selects FormatStored; anything else, absent included, selects FormatDisplay.
    const double d = NumberArgument(Node, 0, Buffer, rtDate);
    uint8_t mode = rtNone;
    Node.GetArgument(1, Buffer, rtAny, mode);
    const bool stored = IsNumberType(mode) && Buffer.AsNumber() == 1;
    std::string& out = Buffer.TextBytes();
    out.clear();
    if (d != BlankDateValue)
        out = stored ? EngineDates.FormatStored(DayNumber(d))
                     : EngineDates.FormatDisplay(DayNumber(d));
    return TextResult(Type);
}

std::string TtvUDFDTOS::FunctionName() const {
    return "DTOS";
}

bool TtvUDFDTOS::Execute(TtvExpFunction& Node, TtvExpBuffer& Buffer, uint8_t& Type) {
    // A date field that holds a calendar date holds its DTOS text already: an index
    // key such as CITY+DTOS(BORN) skips the way to a day number and back per record.
    std::string_view digits;
    // Used only when argument 0 is a field whose FetchStoredDate delivers the digits. Otherwise
    // the date is evaluated, and a blank date gives an empty text.
    if (TtvUserDefFieldVar* field = Node.FieldArgument(0);
        field != nullptr && field->FetchStoredDate(digits)) {
        Buffer.SetText(digits);
        return TextResult(Type);
    }
    const double d = NumberArgument(Node, 0, Buffer, rtDate);
    std::string& out = Buffer.TextBytes();
    out.clear();
    if (d != BlankDateValue) out = EngineDates.FormatStored(DayNumber(d));
    return TextResult(Type);
}

// ---- EMPTY ----

std::string TtvUDFEmpty::FunctionName() const {
    return "EMPTY";
}

// Kinds other than date, number, text and logical are never empty.
bool TtvUDFEmpty::Execute(TtvExpFunction& Node, TtvExpBuffer& Buffer, uint8_t& Type) {
    uint8_t actual = rtNone;
    Node.GetArgument(0, Buffer, rtAny, actual);
    bool empty = false;
    if (IsDateType(actual))
        empty = Buffer.AsNumber() == BlankDateValue;
    else if (IsNumberType(actual))
        empty = Buffer.AsNumber() == 0;
    else if (actual == rtText)
        empty = Buffer.AsText().empty();
    else if (actual == rtLogical)
        empty = !Buffer.AsLogical();
    Buffer.SetLogical(empty);
    Type = rtLogical;
    return true;
}

// ---- IIF ----

std::string TtvUDFIIF::FunctionName() const {
    return "IIF";
}

// Only the chosen branch is evaluated, and its type becomes the result type, so IIF(c,1,"x") may
// give a number or a text.
bool TtvUDFIIF::Execute(TtvExpFunction& Node, TtvExpBuffer& Buffer, uint8_t& Type) {
    uint8_t actual = rtNone;
    Node.GetArgument(0, Buffer, rtLogical, actual);
    // The condition is the first byte of the logical value: any nonzero byte means true.
    const bool condition = Buffer.FirstByte() != 0;
    Node.GetArgument(condition ? 1 : 2, Buffer, rtAny, Type);
    return true;
}

// ---- INT ----

std::string TtvUDFInt::FunctionName() const {
    return "INT";
}

bool TtvUDFInt::Execute(TtvExpFunction& Node, TtvExpBuffer& Buffer, uint8_t& Type) {
    // Truncation toward zero: INT(-2.7) gives -2.
    const double x = std::trunc(NumberArgument(Node, 0, Buffer));
    // A whole number with no sign of its own: INT(-0.5) is 0, not -0.
    return NumberResult(Buffer, Type, x == 0 ? 0.0 : x);
}

// ---- LEFT, RIGHT, LEN ----

std::string TtvUDFLeft::FunctionName() const {
    return "LEFT";
}

// The text stays in Buffer while the count goes into Work[0].
bool TtvUDFLeft::Execute(TtvExpFunction& Node, TtvExpBuffer& Buffer, uint8_t& Type) {
    TextArgument(Node, 0, Buffer);
    const double n = NumberArgument(Node, 1, Node.Work[0]);
    std::string& s = Buffer.TextBytes();
    // A count of 0.01 or less, or NaN, gives an empty text. A larger count is truncated, so
    // LEFT("abc",0.5) is also empty, and a count past the end keeps the whole text.
    if (!(n > 0.01))
        s.clear();
    else if (static_cast<size_t>(TruncInt(n)) < s.size())
        s.resize(static_cast<size_t>(TruncInt(n)));
    return TextResult(Type);
}

std::string TtvUDFRight::FunctionName() const {
    return "RIGHT";
}

// Example: RIGHT("abcde",2) erases the first 3 bytes and gives "de"; a count of 0 or less gives an
// empty text.
bool TtvUDFRight::Execute(TtvExpFunction& Node, TtvExpBuffer& Buffer, uint8_t& Type) {
    TextArgument(Node, 0, Buffer);
    const int32_t n = TruncInt(NumberArgument(Node, 1, Node.Work[0]));
    std::string& s = Buffer.TextBytes();
    if (n <= 0)
        s.clear();
    else if (static_cast<size_t>(n) < s.size())
        s.erase(0, s.size() - static_cast<size_t>(n));
    return TextResult(Type);
}

std::string TtvUDFLen::FunctionName() const {
    return "LEN";
}

bool TtvUDFLen::Execute(TtvExpFunction& Node, TtvExpBuffer& Buffer, uint8_t& Type) {
    const std::string& s = TextArgument(Node, 0, Buffer);
    return NumberResult(Buffer, Type, static_cast<double>(s.size()));
}

// ---- LOWER, UPPER ----

std::string TtvUDFLower::FunctionName() const {
    return "LOWER";
}

bool TtvUDFLower::Execute(TtvExpFunction& Node, TtvExpBuffer& Buffer, uint8_t& Type) {
    std::string& s = TextArgument(Node, 0, Buffer);
    Node.Handler->CaseRules().LowerBuff(s.data(), s.size());
    return TextResult(Type);
}

std::string TtvUDFUpper::FunctionName() const {
    return "UPPER";
}

bool TtvUDFUpper::Execute(TtvExpFunction& Node, TtvExpBuffer& Buffer, uint8_t& Type) {
    std::string& s = TextArgument(Node, 0, Buffer);
    Node.Handler->CaseRules().UpperBuff(s.data(), s.size());
    return TextResult(Type);
}

// ---- LTRIM, TRIM, RTRIM ----

std::string TtvUDFLTrim::FunctionName() const {
    return "LTRIM";
}

bool TtvUDFLTrim::Execute(TtvExpFunction& Node, TtvExpBuffer& Buffer, uint8_t& Type) {
    TrimLeft(TextArgument(Node, 0, Buffer));
    return TextResult(Type);
}

std::string TtvUDFTrim::FunctionName() const {
    return "TRIM";
}

bool TtvUDFTrim::Execute(TtvExpFunction& Node, TtvExpBuffer& Buffer, uint8_t& Type) {
    TrimRight(TextArgument(Node, 0, Buffer));
    return TextResult(Type);
}

std::string TtvUDFRTrim::FunctionName() const {
    return "RTRIM";
}

// ---- PADC, PADL, PADR ----

bool TtvUDFPadMain::Execute(TtvExpFunction& Node, TtvExpBuffer& Buffer, uint8_t& Type) {
    // The fill character, argument 2, is read and checked before the text, because the text then
    // replaces Buffer's contents. An absent fill means a blank; anything but a one-character text
    // raises "Char".
    uint8_t actual = rtNone;
    Node.GetArgument(2, Buffer, rtText, actual);
    char fill = ' ';
    if (actual != rtAbsent) {
        const std::string_view given = Buffer.AsText();
        if (actual != rtText || given.size() != 1) RaiseInvalid("Char");
        fill = given.front();
    }
    TextArgument(Node, 0, Buffer);
    const int32_t n = TruncInt(NumberArgument(Node, 1, Node.Work[0]));
    std::string& s = Buffer.TextBytes();
    // A count of 0 or less gives an empty text, and a longer text is cut to n on the right for
    // every PAD kind. Example: PADC("ab",7) lacks 5 characters, puts 2 before and 3 after, and
    // gives "  ab   ".
    if (n <= 0) {
        s.clear();
    } else if (s.size() < static_cast<size_t>(n)) {
        CheckTextLength(n);
        const size_t missing = static_cast<size_t>(n) - s.size();
        const size_t leading = LeadingFill(missing);
        s.insert(0, leading, fill);
        s.append(missing - leading, fill);
    } else {
        s.resize(static_cast<size_t>(n));
    }
    return TextResult(Type);
}

// A leading fill of 0 puts all the fill after the text.
size_t TtvUDFPadMain::LeadingFill(size_t /*Missing*/) const {
    return 0;
}

std::string TtvUDFPadC::FunctionName() const {
    return "PADC";
}
// An odd fill count puts the extra character on the right.
size_t TtvUDFPadC::LeadingFill(size_t Missing) const {
    return Missing / 2;
}

std::string TtvUDFPadL::FunctionName() const {
    return "PADL";
}
// PADL puts all the fill before the text.
size_t TtvUDFPadL::LeadingFill(size_t Missing) const {
    return Missing;
}

std::string TtvUDFPadR::FunctionName() const {
    return "PADR";
}

// ---- SOUNDEX ----

std::string TtvUDFSoundex::FunctionName() const {
    return "SOUNDEX";
}

bool TtvUDFSoundex::Execute(TtvExpFunction& Node, TtvExpBuffer& Buffer, uint8_t& Type) {
    std::string& s = TextArgument(Node, 0, Buffer);
    // An empty text gives "0000".
    if (s.empty()) {
        s.assign("0000");
        return TextResult(Type);
    }
    Node.Handler->CaseRules().UpperBuff(s.data(), s.size());
    // The code is built over the text itself: it never runs ahead of the reading.
    size_t kept = 1;
    char last = s.front();
    // Example: "Robert" becomes "ROBERT"; B, R and T give 1, 6 and 3, and the vowels are skipped,
    // giving "R163". Equal codes next to each other are kept once.
    for (size_t i = 1; i < s.size(); ++i) {
        const char code = SoundexCode(s[i]);
        if (code != ' ' && code != last) {
            s[kept++] = code;
            last = code;
        }
    }
    // Cut to the written codes, then padded with zeros or cut to 4: "Lee" becomes "L", then
    // "L000".
    s.resize(kept);
    s.resize(4, '0');
    return TextResult(Type);
}

// ---- SPACE ----

std::string TtvUDFSpace::FunctionName() const {
    return "SPACE";
}

bool TtvUDFSpace::Execute(TtvExpFunction& Node, TtvExpBuffer& Buffer, uint8_t& Type) {
    const int32_t n = TruncInt(NumberArgument(Node, 0, Buffer));
    // The length is checked before the text is allocated; a negative count gives an empty text.
    CheckTextLength(n);
    std::string& out = Buffer.TextBytes();
    out.assign(n > 0 ? static_cast<size_t>(n) : 0, ' ');
    return TextResult(Type);
}

// ---- STR, STRZERO ----

std::string TtvUDFStr::FunctionName() const {
    return "STR";
}

bool TtvUDFStr::Execute(TtvExpFunction& Node, TtvExpBuffer& Buffer, uint8_t& Type) {
    // The width of the argument's field is saved before argument 1 replaces Buffer's contents.
    // Decimals are read only when a width is given.
    const double x = NumberArgument(Node, 0, Buffer);
    const int32_t fieldWidth = Buffer.NumberWidth();
    uint8_t actual = rtNone;
    Node.GetArgument(1, Buffer, rtAny, actual);
    int32_t width = 0;
    int32_t decimals = 0;
    if (IsNumberType(actual)) {
        width = TruncInt(Buffer.AsNumber());
        Node.GetArgument(2, Buffer, rtAny, actual);
        if (IsNumberType(actual)) decimals = TruncInt(Buffer.AsNumber());
    } else {
        // Without a width, the link's DefaultNumberWidth is used, or 10 when there is no handler
        // or link. A default of -1 means the argument's own field width, and 10 when that is not
        // positive.
        const TtvExpUserLink* link = Node.Handler == nullptr ? nullptr : Node.Handler->Link;
        width = link == nullptr ? 10 : link->DefaultNumberWidth;
        if (width == -1) width = fieldWidth > 0 ? fieldWidth : 10;
    }
    // Work[0]'s text serves FormatStr as scratch for the plain number.
    Node.Work[0].Clear();
    FormatStr(Buffer.TextBytes(), Node.Work[0].TextBytes(), x, width, decimals);
    return TextResult(Type);
}

std::string TtvUDFStrZero::FunctionName() const {
    return "STRZERO";
}

bool TtvUDFStrZero::Execute(TtvExpFunction& Node, TtvExpBuffer& Buffer, uint8_t& Type) {
    // Leading blanks turn into zeros up to the first other character: STRZERO(42,5) gives "00042".
    // A text of stars stays as it is.
    TtvUDFStr::Execute(Node, Buffer, Type);
    for (char& c : Buffer.TextBytes()) {
        if (c != ' ') break;
        c = '0';
    }
    return true;
}

// ---- SUBSTR ----

std::string TtvUDFSubStr::FunctionName() const {
    return "SUBSTR";
}

bool TtvUDFSubStr::Execute(TtvExpFunction& Node, TtvExpBuffer& Buffer, uint8_t& Type) {
    // The text stays in Buffer; the start and the optional length both pass through Work[0], read
    // in that order after the start is saved.
    TextArgument(Node, 0, Buffer);
    const int32_t start = TruncInt(NumberArgument(Node, 1, Node.Work[0]));
    uint8_t actual = rtNone;
    Node.GetArgument(2, Node.Work[0], rtAny, actual);
    std::string& s = Buffer.TextBytes();
    const int64_t length = static_cast<int64_t>(s.size());
    // A start outside 1..length gives an empty text, and so does any start on an empty text.
    if (start < 1 || start > length) {
        s.clear();
        return TextResult(Type);
    }
    // Without a length the rest of the text is taken, and a count past the end is clipped.
    // Example: SUBSTR("abcdef",3,2) cuts to "abcd", erases 2 and gives "cd". The 64-bit arithmetic
    // keeps start - 1 + count from overflowing.
    int64_t count = IsNumberType(actual) ? TruncInt(Node.Work[0].AsNumber()) : length;
    count = std::min(count, length - start + 1);
    if (count <= 0) {
        s.clear();
        return TextResult(Type);
    }
    s.resize(static_cast<size_t>(start - 1 + count));
    s.erase(0, static_cast<size_t>(start - 1));
    return TextResult(Type);
}

// ---- VAL ----

std::string TtvUDFVal::FunctionName() const {
    return "VAL";
}

bool TtvUDFVal::Execute(TtvExpFunction& Node, TtvExpBuffer& Buffer, uint8_t& Type) {
    // The engine's one reading of numbers from text (the point, or the locale's
    // separator), without its conversion error: text that is not a number is common
    // in data, and an exception per record is neither cheap nor free of allocations.
    double value = 0;
    // A failed parse gives 0, whatever TryParseDecimal left in value.
    if (!TryParseDecimal(TextArgument(Node, 0, Buffer), value)) value = 0;
    return NumberResult(Buffer, Type, value);
}

// ---------------------------------------------------------------------------
// The registry
// ---------------------------------------------------------------------------

namespace {

// Builds the table of every built-in function, one object each, listed alphabetically by
// FunctionName; it runs once, for BuiltinFunctions.
TtvFunctionReg MakeBuiltinFunctions() {
    TtvFunctionReg functions;
    functions.Add(std::make_unique<TtvUDFAllTrim>());
    functions.Add(std::make_unique<TtvUDFAsc>());
    functions.Add(std::make_unique<TtvUDFAt>());
    functions.Add(std::make_unique<TtvUDFAtC>());
    functions.Add(std::make_unique<TtvUDFCeiling>());
    functions.Add(std::make_unique<TtvUDFChr>());
    functions.Add(std::make_unique<TtvUDFCTOD>());
    functions.Add(std::make_unique<TtvUDFDate>());
    functions.Add(std::make_unique<TtvUDFDescend>());
    functions.Add(std::make_unique<TtvUDFDOW>());
    functions.Add(std::make_unique<TtvUDFDTOC>());
    functions.Add(std::make_unique<TtvUDFDTOS>());
    functions.Add(std::make_unique<TtvUDFEmpty>());
    functions.Add(std::make_unique<TtvUDFFloor>());
    functions.Add(std::make_unique<TtvUDFIIF>());
    functions.Add(std::make_unique<TtvUDFInt>());
    functions.Add(std::make_unique<TtvUDFLeft>());
    functions.Add(std::make_unique<TtvUDFLen>());
    functions.Add(std::make_unique<TtvUDFLower>());
    functions.Add(std::make_unique<TtvUDFLTrim>());
    functions.Add(std::make_unique<TtvUDFPadC>());
    functions.Add(std::make_unique<TtvUDFPadL>());
    functions.Add(std::make_unique<TtvUDFPadR>());
    functions.Add(std::make_unique<TtvUDFRight>());
    functions.Add(std::make_unique<TtvUDFRTrim>());
    functions.Add(std::make_unique<TtvUDFSoundex>());
    functions.Add(std::make_unique<TtvUDFSpace>());
    functions.Add(std::make_unique<TtvUDFStr>());
    functions.Add(std::make_unique<TtvUDFStrZero>());
    functions.Add(std::make_unique<TtvUDFSubStr>());
    functions.Add(std::make_unique<TtvUDFTrim>());
    functions.Add(std::make_unique<TtvUDFUpper>());
    functions.Add(std::make_unique<TtvUDFVal>());
    return functions;
}

} // namespace

// Only running out of memory at start-up can make this throw, and that ends the
// program anyway.
const TtvFunctionReg BuiltinFunctions = MakeBuiltinFunctions(); // NOLINT(cert-err58-cpp)

} // namespace tarnis
