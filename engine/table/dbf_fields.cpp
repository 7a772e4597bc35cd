/*
 * Reads and writes the fields of a dBase table's current record buffer, by field number (the N
 * methods) or by name. The constructor writes into each descriptor its byte offset in the record
 * (bytes 12-15) and its 1-based number (bytes 26-27). Every accessor then finds a field's bytes at
 * CurrentRecord plus that offset. Name forms resolve through FindField or TypedField, which report
 * an error and give a null descriptor that NumberOf turns into 0. Most number-based methods also
 * set CurrentField, which later steps in PutNumberN and GetTextN read. Field writes end in PutRawN
 * or a direct byte write, each followed by a FieldChanged notice, and memo fields go to the memo
 * layer with the block number held in the field.
 */
#include "engine/table/dbf_fields.h"

#include "engine/base/byte_order.h"
#include "engine/base/dates.h"
#include "engine/base/errors.h"
#include "engine/base/values.h"
#include "engine/table/memo_files.h"
#include "engine/table/table_expression_link.h"
#include "platform/code_page.h"
#include "platform/format_settings.h"
#include "platform/os_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tarnis {

namespace {

// 'T' values are counted in milliseconds; this joins a stored day number with its
// millisecond-of-day part.
constexpr double MillisecondsPerDay = 86400000.0;
// Subtracting it makes 1 January of year 1 (day 1721426) read as 86400000 milliseconds.
constexpr int32_t DayOfYearOne = 1721425; // day number before 1 January of year 1

// Signed 32-bit values of the binary field types.
int32_t Get32(const uint8_t* p) {
    // The four bytes are read little-endian and reinterpreted as signed, so FF FF FF FF gives -1.
    return static_cast<int32_t>(GetLE32(p));
}
void Put32(uint8_t* p, int32_t v) {
    PutLE32(p, static_cast<uint32_t>(v));
}
// False for values outside the 32-bit range and for not-a-number.
bool FitsInt32(double v) {
    return v >= -2147483648.0 && v <= 2147483647.0;
}

// The day numbers of 1 January of year 1 and 31 December 9999, the calendar's range.
constexpr int32_t FirstCalendarDay = 1721426;
// PutDateN's range check includes both ends.
constexpr int32_t LastCalendarDay = 5373484;

// Eight digits (trailing blanks aside) that form no calendar date, such as 20231345;
// "00000000" is the blank date.
bool IsImpossibleDateText(std::string_view text) {
    // Only an eight-digit text that TryParseStored rejects counts. Any other shape returns false
    // and is left to ParseDate; the result only chooses the more specific error in PutTextN.
    text = TrimRight(text);
    int32_t jdn = 0;
    return text.size() == 8 && text != "00000000" &&
           text.find_first_not_of("0123456789") == std::string_view::npos &&
           !EngineDates.TryParseStored(text, jdn);
}

// Tests one character, unlike GetLogicalN, which looks up the whole stored text.
bool IsTrueLetter(char c) {
    return TrueLetters.find(c) != std::string_view::npos;
}

// Placeholder of a memo-like field: the upper-case form when the stored block text
// compares greater than "0" (a longer text with an equal start being greater).
const char* Placeholder(std::string_view blockText, const char* present, const char* absent) {
    // Examples: an empty text and "0" give the lower-case form; "1", "12" and also "00" give the
    // upper-case form.
    return blockText > std::string_view("0") ? present : absent;
}

} // namespace

TVO_dBaseFld::TVO_dBaseFld(const std::string& FileName, bool ReadWrite, bool Shared)
    : TVO_dBaseDBF(FileName, ReadWrite, Shared) {
    // Offsets start at 1 because byte 0 of a record is the deletion mark that DeleteRecord and
    // RecallRecord write.
    int32_t offset = 1;
    for (int32_t no = 1; no <= FieldCount; ++no) {
        uint8_t* d = &Descriptors[static_cast<size_t>(no - 1) * DbfDescriptorSize];
        Put32(d + 12, offset);
        d[26] = static_cast<uint8_t>(no);
        d[27] = static_cast<uint8_t>(no >> 8);
        // A 'C' field's width spans bytes 16 and 17, low byte first, so bytes 44 and 1 give 300.
        // Other types use byte 16 alone, since byte 17 holds their decimals.
        offset += d[16] + (d[11] == 'C' ? 256 * d[17] : 0);
    }
    // The link is made only after every descriptor carries its offset and number.
    Link = std::make_unique<TtvDBFExpUserLink>(this);
}

TVO_dBaseFld::~TVO_dBaseFld() = default;

namespace {

// The 1-based number the layout stored in a descriptor (bytes 26-27).
int32_t NumberOf(const uint8_t* d) {
    // A null descriptor gives 0, which the name-based methods treat as failure.
    return d ? d[26] | (d[27] << 8) : 0;
}

} // namespace

const uint8_t* TVO_dBaseFld::Descriptor(int32_t No) const {
    // Has no range check; callers test ValidField or the field count first.
    return &Descriptors[static_cast<size_t>(No - 1) * DbfDescriptorSize];
}

// The code is stored both in ErrorCode and as the OS last-error value before the error is
// reported.
void TVO_dBaseFld::FieldError(int32_t Code, int32_t SubCode, std::string_view Info) {
    ErrorCode = Code;
    SetLastOsError(Code);
    ReportError(Code, SubCode, Info);
}

bool TVO_dBaseFld::IsBinaryField(int32_t No) const {
    // Binary storage exists only in VFP tables and only for these type and width pairs. An 'M'
    // field of width 10, for instance, holds its block number as digits and is read as text.
    if (!IsVfp() || !ValidField(No)) return false;
    const uint8_t* d = Descriptor(No);
    switch (d[11]) {
    case 'G':
    case 'I':
    case 'M':
        return d[16] == 4;
    case 'B':
    case 'T':
    case 'Y':
        return d[16] == 8;
    default:
        return false;
    }
}

// ---- descriptors ----

int32_t TVO_dBaseFld::FieldNumber(std::string_view Name) {
    // The name is trimmed on the right and must be 1 to 15 characters long. The stored name ends
    // at a zero byte or after 11 bytes, and the first field that AnsiCompareText finds equal wins.
    const std::string_view name = TrimRight(Name);
    if (name.empty() || name.size() > 15) return 0;
    for (int32_t no = 1; no <= FieldCount; ++no) {
        const char* stored = reinterpret_cast<const char*>(Descriptor(no));
        if (AnsiCompareText(std::string_view(stored, strnlen(stored, 11)), name) == 0) return no;
    }
    return 0;
}

const uint8_t* TVO_dBaseFld::FindField(std::string_view Name) {
    // On success the descriptor also becomes CurrentField; on failure the error names the file and
    // the field.
    const int32_t no = FieldNumber(Name);
    if (no == 0) {
        FieldError(ec::FieldNameInvalid, sc::FieldName, FileName + "->" + std::string(Name));
        return nullptr;
    }
    CurrentField = Descriptor(no);
    return CurrentField;
}

const uint8_t* TVO_dBaseFld::TypedField(std::string_view Name, char Type) {
    const uint8_t* d = FindField(Name);
    if (d == nullptr) return nullptr;
    const char t = static_cast<char>(d[11]);
    // A request for 'G' also takes 'B' and 'M', and a request for 'N' also takes 'B', 'F', 'G',
    // 'I' and 'M'. 'T' and 'Y' fields match only their own letter, so GetNumber and PutNumber by
    // name refuse them.
    const bool accepted =
        t == Type || (Type == 'G' && (t == 'B' || t == 'M')) ||
        (Type == 'N' && (t == 'B' || t == 'F' || t == 'G' || t == 'I' || t == 'M'));
    if (!accepted) {
        FieldError(ec::FieldTypeIncorrect, sc::FieldType, Name);
        return nullptr;
    }
    return d;
}

std::string TVO_dBaseFld::FieldName(int32_t No) {
    if (!ValidField(No)) return {};
    CurrentField = Descriptor(No);
    const char* stored = reinterpret_cast<const char*>(CurrentField);
    return std::string(stored, strnlen(stored, 11));
}

char TVO_dBaseFld::FieldType(int32_t No) {
    if (!ValidField(No)) return 0;
    CurrentField = Descriptor(No);
    return static_cast<char>(CurrentField[11]);
}

int32_t TVO_dBaseFld::FieldLength(int32_t No) {
    if (!ValidField(No)) return 0;
    CurrentField = Descriptor(No);
    return CurrentField[16] + (CurrentField[11] == 'C' ? 256 * CurrentField[17] : 0);
}

int32_t TVO_dBaseFld::FieldDecimals(int32_t No) {
    if (!ValidField(No)) return 0;
    CurrentField = Descriptor(No);
    // A 'C' field's byte 17 is part of its width, so it has no decimals.
    return CurrentField[11] == 'C' ? 0 : CurrentField[17];
}

int32_t TVO_dBaseFld::FieldOffset(int32_t No) {
    if (!ValidField(No)) return 0;
    CurrentField = Descriptor(No);
    // The offset the constructor stored, counted from the record's start including the deletion
    // byte.
    return Get32(CurrentField + 12);
}

// ---- raw characters ----

std::string_view TVO_dBaseFld::RawField(int32_t No) const {
    // Const and leaves CurrentField alone. The view points into CurrentRecord and ends at the
    // first zero byte or at the field's width, whichever comes first, so it is valid only while
    // that buffer is unchanged.
    if (No < 1 || No > FieldCount) return {};
    const uint8_t* d = Descriptor(No);
    const auto* start = reinterpret_cast<const char*>(CurrentRecord + Get32(d + 12));
    const size_t width = static_cast<size_t>(d[16] + (d[11] == 'C' ? 256 * d[17] : 0));
    return {start, strnlen(start, width)};
}

std::string TVO_dBaseFld::GetRawN(int32_t No) {
    if (!ValidField(No)) return {};
    CurrentField = Descriptor(No);
    return std::string(RawField(No));
}

std::string TVO_dBaseFld::GetRaw(std::string_view Name) {
    const int32_t no = NumberOf(FindField(Name));
    return no ? GetRawN(no) : std::string();
}

bool TVO_dBaseFld::PutRawN(int32_t No, std::string_view Text) {
    if (!ValidField(No)) return false;
    const int32_t width = FieldLength(No);
    const char type = FieldType(No);
    uint8_t* field = CurrentRecord + FieldOffset(No);
    // The whole field is blanked first, so a shorter text leaves no bytes of the old value.
    std::memset(field, ' ', static_cast<size_t>(width));
    // Text longer than the field is cut to its width without an error; callers that must refuse it
    // check beforehand.
    const size_t n = std::min(Text.size(), static_cast<size_t>(width));
    if (n > 0) {
        // C, D and L text starts at the left edge, and other types are right-aligned, so "12" in a
        // five-wide N field becomes three blanks followed by 12.
        const bool leftAligned = type == 'C' || type == 'D' || type == 'L';
        std::memcpy(leftAligned ? field : field + (static_cast<size_t>(width) - n), Text.data(), n);
    }
    Notify(TNotifyEvent::FieldChanged, No);
    return true;
}

bool TVO_dBaseFld::PutRaw(std::string_view Name, std::string_view Text) {
    const int32_t no = NumberOf(FindField(Name));
    return no ? PutRawN(no, Text) : false;
}

// ---- record marks ----

void TVO_dBaseFld::BlankRecord() {
    // Byte 0 is blanked too, so the blank record is not marked deleted. Numeric and binary fields
    // are then written through PutNumberN as 0 in their own encoding, each with its own
    // FieldChanged notice before Blanked.
    std::memset(CurrentRecord, ' ', static_cast<size_t>(RecordLength));
    for (int32_t no = 1; no <= FieldCount; ++no) {
        const char t = static_cast<char>(Descriptor(no)[11]);
        if (t == 'F' || t == 'N' || IsBinaryField(no)) PutNumberN(no, 0.0);
    }
    Notify(TNotifyEvent::Blanked, 0);
}

void TVO_dBaseFld::DeleteRecord() {
    // Only the mark byte changes; ReplaceRecord then writes the buffer back as record RecNo.
    CurrentRecord[0] = '*';
    ReplaceRecord(RecNo);
}

void TVO_dBaseFld::RecallRecord() {
    CurrentRecord[0] = ' ';
    ReplaceRecord(RecNo);
}

// ---- dates ----

int32_t TVO_dBaseFld::GetDateN(int32_t No) {
    if (!ValidField(No)) return 0;
    CurrentField = Descriptor(No);
    const std::string_view raw = RawField(No);
    // ParseDate throws EConvertError for unreadable text; here it is caught and reported, and 0 is
    // returned.
    try {
        return EngineDates.ParseDate(raw);
    } catch (const EConvertError&) {
        FieldError(ec::FieldTypeIncorrect, NoSubCode,
                   "Invalid date in field " + BareFileName(FileName) + "->" + FieldName(No) + " (" +
                       std::string(raw) + ")");
        return 0;
    }
}

int32_t TVO_dBaseFld::GetDate(std::string_view Name) {
    const int32_t no = NumberOf(TypedField(Name, 'D'));
    // -1 here means the name or type was refused, as distinct from the 0 that GetDateN gives for
    // an unreadable date.
    return no ? GetDateN(no) : -1;
}

bool TVO_dBaseFld::PutDateN(int32_t No, int32_t Jdn) {
    if (!ValidField(No)) return false;
    // -1 is refused with an error because it is the value GetDate returns on failure.
    if (Jdn == -1) {
        FieldError(ec::FieldTypeIncorrect, sc::FieldPutDate, {});
        return false;
    }
    // A non-date field is refused without an error report.
    if (FieldType(No) != 'D') return false;
    // Only positive day numbers are range-checked; 0 and other non-positive values go straight to
    // FormatStored.
    if (Jdn > 0 && (Jdn < FirstCalendarDay || Jdn > LastCalendarDay)) {
        FieldError(ec::FieldTypeIncorrect, sc::FieldPutDate,
                   "Invalid day number for field " + BareFileName(FileName) + "->" + FieldName(No) +
                       " (" + std::to_string(Jdn) + ")");
        return false;
    }
    return PutRawN(No, EngineDates.FormatStored(Jdn));
}

bool TVO_dBaseFld::PutDate(std::string_view Name, int32_t Jdn) {
    const int32_t no = NumberOf(TypedField(Name, 'D'));
    return no ? PutDateN(no, Jdn) : false;
}

// ---- logicals ----

bool TVO_dBaseFld::GetLogicalN(int32_t No) {
    if (!ValidField(No)) return false;
    CurrentField = Descriptor(No);
    const std::string_view raw = RawField(No);
    // The stored text must occur in "TtYyJj"; for the one-character field that is
    // one of those letters.
    return !raw.empty() && TrueLetters.find(raw) != std::string_view::npos;
}

bool TVO_dBaseFld::GetLogical(std::string_view Name) {
    const int32_t no = NumberOf(TypedField(Name, 'L'));
    return no ? GetLogicalN(no) : false;
}

bool TVO_dBaseFld::PutLogicalN(int32_t No, bool Value) {
    if (!ValidField(No)) return false;
    if (FieldType(No) != 'L') {
        FieldError(ec::FieldTypeIncorrect, sc::FieldType, {});
        return false;
    }
    return PutRawN(No, Value ? "T" : "F");
}

bool TVO_dBaseFld::PutLogical(std::string_view Name, bool Value) {
    const int32_t no = NumberOf(TypedField(Name, 'L'));
    return no ? PutLogicalN(no, Value) : false;
}

// ---- numbers ----

double TVO_dBaseFld::GetNumberN(int32_t No) {
    if (!ValidField(No)) return 0.0;
    const char type = FieldType(No);
    const uint8_t* field = CurrentRecord + FieldOffset(No);
    // Binary fields are decoded from their bytes. Any other field, including a memo field holding
    // its block number as digits, falls through to the text parse below.
    if (IsBinaryField(No)) {
        switch (type) {
        case 'G':
        case 'I':
        case 'M':
            return Get32(field);
        case 'B': {
            double d = 0;
            // The eight bytes are copied as they lie, so they are read in the machine's own double
            // layout.
            std::memcpy(&d, field, 8);
            return d;
        }
        case 'T': {
            // Four blanks in either half mean an empty day or an empty time. For day 1721426 with
            // 3600000 milliseconds, the result is 86400000 + 3600000 = 90000000.
            const bool blankDay = std::memcmp(field, "    ", 4) == 0;
            const bool blankTime = std::memcmp(field + 4, "    ", 4) == 0;
            const double day = blankDay ? 2415019.0 : Get32(field);
            const double ms = blankTime ? 0.0 : Get32(field + 4);
            return (day - DayOfYearOne) * MillisecondsPerDay + ms;
        }
        case 'Y': {
            int64_t v = 0;
            std::memcpy(&v, field, 8);
            // Divided, not multiplied by 0.0001 (itself inexact): 123456 reads as the
            // double nearest to 12.3456.
            return static_cast<double>(v) / 10000.0;
        }
        default:
            break;
        }
    }
    std::string_view text = TrimRight(RawField(No));
    // Only the first 31 characters are parsed, and blank text reads as 0 without an error.
    if (text.size() > 31) text = text.substr(0, 31);
    if (text.empty()) return 0.0;
    double value = 0;
    // An unparseable text is reported and read as 0.
    if (!TryParseStoredDecimal(text, value)) {
        FieldError(ec::FieldTypeIncorrect, NoSubCode,
                   "Invalid number in field " + BareFileName(FileName) + "->" + FieldName(No) +
                       " (" + std::string(text) + ")");
        return 0.0;
    }
    return value;
}

double TVO_dBaseFld::GetNumber(std::string_view Name) {
    const int32_t no = NumberOf(TypedField(Name, 'N'));
    return no ? GetNumberN(no) : 0.0;
}

bool TVO_dBaseFld::PutNumberN(int32_t No, double Value) {
    if (!ValidField(No)) return false;
    const char type = FieldType(No);
    // 'I', 'T' and 'Y' are accepted only in VFP tables. A 'B', 'G' or 'M' field that is not binary
    // takes its number as digits.
    const bool accepted = type == 'B' || type == 'F' || type == 'G' || type == 'M' || type == 'N' ||
                          (IsVfp() && (type == 'I' || type == 'T' || type == 'Y'));
    if (!accepted) {
        FieldError(ec::FieldTypeIncorrect, sc::FieldType, {});
        return false;
    }
    if (IsBinaryField(No)) {
        uint8_t* field = CurrentRecord + FieldOffset(No);
        if (type == 'B') {
            // A 'B' value is stored as its raw eight bytes, which always fit.
            std::memcpy(field, &Value, 8);
            Notify(TNotifyEvent::FieldChanged, No);
            return true;
        }
        // The integers must hold the value (truncated; a currency rounded): a value beyond their
        // range (or not a number) is too large for the field, as in a decimal field, and the field
        // keeps what it had.
        bool fits = false;
        if (type == 'T') {
            // Truncation toward zero splits the value: 90000000 gives day 1 and 3600000 ms, stored
            // as day 1721426. A negative value such as -1000 gives day 0 and -1000 ms.
            const double day = std::trunc(Value / MillisecondsPerDay);
            const double ms = std::trunc(Value - day * MillisecondsPerDay);
            fits = FitsInt32(day + DayOfYearOne) && FitsInt32(ms);
            if (fits) {
                Put32(field, static_cast<int32_t>(day + DayOfYearOne));
                Put32(field + 4, static_cast<int32_t>(ms));
            }
        } else if (type == 'Y') {
            // Rounded to the nearest ten-thousandth: a value typed with four decimals
            // (12.3456) is a hair below its digits as a double and would lose the last.
            const double v = std::round(Value * 10000.0);
            // The upper bound is exclusive because 2^63 itself is beyond int64. Example: 12.3456
            // is stored as 123456.
            fits = v >= -9223372036854775808.0 && v < 9223372036854775808.0;
            if (fits) {
                const auto i = static_cast<int64_t>(v);
                std::memcpy(field, &i, 8);
            }
        } else {
            const double v = std::trunc(Value);
            fits = FitsInt32(v);
            if (fits) Put32(field, static_cast<int32_t>(v));
        }
        if (!fits) {
            FieldError(ec::NumberTooLarge, sc::FieldPutNumber,
                       FieldName(No) + " - " + FormatFixed(Value, 0));
            return false;
        }
        Notify(TNotifyEvent::FieldChanged, No);
        return true;
    }
    // CurrentField was set by the FieldType call above, so these are this field's width byte and
    // its decimals.
    const int32_t width = CurrentField[16];
    const int32_t decimals = CurrentField[17];
    // Not-a-number and infinities have no decimal form: they never fit a field.
    const bool finite = std::isfinite(Value);
    const std::string text = finite ? FormatFixed(Value, decimals) : FloatToStr(Value);
    // Example: with width 5 and 2 decimals, 123.456 gives six characters (three digits, the
    // separator and two decimals) and is refused, while 12.3 gives five and is right-aligned by
    // PutRawN.
    if (!finite || static_cast<int32_t>(text.size()) > width) {
        FieldError(ec::NumberTooLarge, sc::FieldPutNumber, FieldName(No) + " - " + text);
        return false;
    }
    return PutRawN(No, text);
}

bool TVO_dBaseFld::PutNumber(std::string_view Name, double Value) {
    const int32_t no = NumberOf(TypedField(Name, 'N'));
    return no ? PutNumberN(no, Value) : false;
}

// ---- text ----

std::string TVO_dBaseFld::GetTextN(int32_t No) {
    if (!ValidField(No)) return {};
    const char type = FieldType(No);
    const std::string_view text = TrimRight(RawField(No));
    // ParseDate's EConvertError is not caught here, unlike in GetDateN, so an unreadable date
    // reaches the caller.
    switch (type) {
    case 'D':
        return EngineDates.FormatDisplay(EngineDates.ParseDate(text));
    case 'L':
        return !text.empty() && TrueLetters.find(text) != std::string_view::npos ? "T" : "F";
    case 'M':
        // A binary block number above 0.1, such as 3, maps to "1" and thus to the upper-case
        // placeholder; block 0 gives the lower-case one.
        if (IsBinaryField(No))
            return Placeholder(GetNumberN(No) > 0.1 ? "1" : "0", "---MEMO---", "---memo---");
        // A text memo field compares its block digits with leading blanks removed, so "        12"
        // shows the upper-case form and an all-blank field the lower-case form.
        return Placeholder(TrimLeft(text), "---MEMO---", "---memo---");
    // The binary fields of 0x30 tables hold no text to compare: like a binary memo
    // field, they show the upper-case form for a value above zero.
    case 'G':
        if (IsBinaryField(No))
            return Placeholder(GetNumberN(No) > 0.1 ? "1" : "0", "-GENERAL--", "-general--");
        return Placeholder(TrimLeft(text), "-GENERAL--", "-general--");
    case 'B':
        if (IsBinaryField(No))
            return Placeholder(GetNumberN(No) > 0.1 ? "1" : "0", "--BINARY--", "--binary--");
        return Placeholder(TrimLeft(text), "--BINARY--", "--binary--");
    case 'F':
    case 'N': {
        const std::string_view number = TrimLeft(text);
        if (!number.empty()) return std::string(number);
        // A blank number shows as zero with the field's decimals, read from CurrentField as set by
        // FieldType above.
        return FormatFixed(0.0, CurrentField[17]);
    }
    default:
        return std::string(text);
    }
}

std::string TVO_dBaseFld::GetText(std::string_view Name) {
    // Looked up with FieldNumber, so CurrentField is not set here and every field type is
    // accepted.
    const int32_t no = FieldNumber(Name);
    if (no == 0) {
        FieldError(ec::FieldNameInvalid, sc::FieldName, FileName + "->" + std::string(Name));
        return {};
    }
    return GetTextN(no);
}

bool TVO_dBaseFld::PutTextN(int32_t No, std::string_view Text) {
    if (!ValidField(No)) return false;
    const char type = FieldType(No);
    switch (type) {
    case 'D':
        // The pre-check yields an error that quotes the text; other unreadable text is left to
        // ParseDate.
        if (IsImpossibleDateText(Text)) {
            FieldError(ec::FieldTypeIncorrect, sc::FieldPutDate,
                       "Invalid date for field " + BareFileName(FileName) + "->" + FieldName(No) +
                           " (" + std::string(TrimRight(Text)) + ")");
            return false;
        }
        return PutDateN(No, EngineDates.ParseDate(Text));
    case 'L': {
        // Empty text counts as false. A letter from neither list is tried as a one-digit number:
        // "0" stores F, "5" stores T, and anything else is an error.
        const char first = Text.empty() ? 'F' : Text.front();
        bool value = false;
        if (IsTrueLetter(first)) {
            value = true;
        } else if (FalseLetters.find(first) == std::string_view::npos) {
            double number = 0;
            if (!TryParseDecimal(std::string_view(&first, 1), number)) {
                FieldError(ec::FieldTypeIncorrect, sc::FieldPutLogical, FieldName(No));
                return false;
            }
            value = std::trunc(number) != 0;
        }
        return PutLogicalN(No, value);
    }
    case 'N': {
        std::string_view text = TrimRight(Text);
        // Text beyond 32 characters is cut before parsing, and blank text writes 0 through
        // PutNumberN rather than blanks.
        if (text.size() > 32) text = text.substr(0, 32);
        double value = 0;
        if (!text.empty() && !TryParseDecimal(text, value)) {
            FieldError(ec::FieldTypeIncorrect, sc::FieldPutNumber, {});
            return false;
        }
        return PutNumberN(No, value);
    }
    case 'F': {
        // Kept as typed (its digits are the value), once it is known to be a
        // number that fits, with the point of stored numbers.
        std::string text(TrimLeft(TrimRight(Text)));
        double value = 0;
        if (!text.empty() && !TryParseDecimal(text, value)) {
            FieldError(ec::FieldTypeIncorrect, sc::FieldPutNumber, {});
            return false;
        }
        // Once the text is validated, each FormatSettings.DecimalSeparator becomes a point, so
        // with a comma separator "3,5" is stored as "3.5".
        std::replace(text.begin(), text.end(), FormatSettings.DecimalSeparator, '.');
        if (static_cast<int32_t>(text.size()) > FieldLength(No)) {
            FieldError(ec::NumberTooLarge, sc::FieldPutNumber, FieldName(No) + " - " + text);
            return false;
        }
        // Empty text passes both checks and leaves the field blank.
        return PutRawN(No, text);
    }
    default: {
        // A text field's stored text ends at a zero byte, and PutRawN keeps only what
        // fits: either would store less than was given. (The binary fields of 0x30
        // tables take their bytes as they are.)
        const size_t width = static_cast<size_t>(FieldLength(No));
        const std::string_view text = TrimRight(Text);
        const std::string where = " for field " + BareFileName(FileName) + "->" + FieldName(No);
        if (!IsBinaryField(No) && text.find('\0') != std::string_view::npos) {
            FieldError(ec::FieldTypeIncorrect, sc::FieldPutText,
                       "Zero byte in text" + where + " (at character " +
                           std::to_string(text.find('\0') + 1) + ")");
            return false;
        }
        // The width check uses the right-trimmed text, but the untrimmed Text is written. In a
        // five-wide field "abc   " passes, and PutRawN keeps "abc  ".
        if (text.size() > width) {
            FieldError(ec::FieldTypeIncorrect, sc::FieldPutText,
                       "Text too long" + where + " (" + std::to_string(text.size()) +
                           " characters, width " + std::to_string(width) + ")");
            return false;
        }
        return PutRawN(No, Text);
    }
    }
}

bool TVO_dBaseFld::PutText(std::string_view Name, std::string_view Text) {
    // Resolved with FindField, so every field type is accepted and PutTextN chooses the
    // conversion.
    const int32_t no = NumberOf(FindField(Name));
    return no ? PutTextN(no, Text) : false;
}

int32_t TVO_dBaseFld::ExternalFunction(std::string_view, std::string_view, uint8_t*, char&, bool&) {
    // Ignores every argument and returns -1.
    return -1;
}

// ---- memos ----

TVobjMemo* TVO_dBaseFld::MemoOf(int32_t No) {
    if (!ValidField(No)) return nullptr;
    const char type = FieldType(No);
    // Only 'B', 'G' and 'M' fields have a memo; every other type gives null.
    if (type != 'B' && type != 'G' && type != 'M') return nullptr;
    return OpenMemo();
}

namespace {

// A block number as the memo layer takes it: the stored number truncated; anything
// that is not a block number (negative, beyond 32 bits) means no memo.
int32_t BlockOf(double number) {
    const double t = std::trunc(number);
    // Example: 12.9 gives block 12, while 0, negative numbers and values above 2147483647 give 0.
    return t >= 1 && t <= 2147483647.0 ? static_cast<int32_t>(t) : 0;
}

} // namespace

int32_t TVO_dBaseFld::MemoLengthN(int32_t No) {
    TVobjMemo* memo = MemoOf(No);
    // The block number comes from GetNumberN, so it is read from both binary fields and fields
    // storing digits.
    return memo ? memo->MemoLength(BlockOf(GetNumberN(No))) : 0;
}

bool TVO_dBaseFld::ReadMemoN(int32_t No, uint8_t* Buffer, int32_t& Length) {
    TVobjMemo* memo = MemoOf(No);
    // True means only that the field has a memo; Length is handed to ReadMemo as it is.
    if (memo == nullptr) return false;
    memo->ReadMemo(Buffer, BlockOf(GetNumberN(No)), Length);
    return true;
}

int32_t TVO_dBaseFld::WriteMemoN(int32_t No, const uint8_t* Data, int32_t& Length) {
    TVobjMemo* memo = MemoOf(No);
    if (memo == nullptr) return 0;
    int32_t block = BlockOf(GetNumberN(No));
    const int32_t result = memo->WriteMemo(Data, block, Length);
    // The field is rewritten after the write, so the record refers to whatever number block holds
    // once WriteMemo returns. WriteMemo's own result is what the method returns.
    PutNumberN(No, block);
    return result;
}

} // namespace tarnis
