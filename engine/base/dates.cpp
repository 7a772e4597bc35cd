#include "engine/base/dates.h"

#include "engine/base/values.h"
#include "platform/code_page.h"
#include "platform/format_settings.h"

#include <cstring>

namespace tarnis {

const TtvDBFDate EngineDates;

namespace {

constexpr int32_t FirstJdn = 1721426; // 1 January of year 1
constexpr int32_t LastJdn = 5373484;  // 31 December 9999

bool InCalendar(int32_t jdn) {
    return jdn >= FirstJdn && jdn <= LastJdn;
}

} // namespace

std::string TtvDBFDate::FormatStored(int32_t Jdn) const {
    std::string stored(8, ' ');
    if (Jdn <= 0 || !InCalendar(Jdn)) return stored;
    int year = 0, month = 0, day = 0;
    DecodeDate(Jdn - JulianOffset, year, month, day);
    // The calendar keeps the year within 1..9999: four digits, then two and two.
    // Written digit by digit, since index keys such as DTOS(BORN) ask for this once
    // per record.
    const int parts[3] = {year, month, day};
    const int widths[3] = {4, 2, 2};
    size_t at = 8;
    for (int part = 2; part >= 0; --part) {
        int value = parts[part];
        for (int digit = 0; digit < widths[part]; ++digit, value /= 10)
            stored[--at] = static_cast<char>('0' + value % 10);
    }
    return stored;
}

std::string TtvDBFDate::FormatDisplay(int32_t Jdn) const {
    if (Jdn <= 0 || !InCalendar(Jdn)) return {};
    std::string pattern = AnsiUpperCase(FormatSettings.ShortDateFormat);
    const size_t firstY = pattern.find('Y');
    const size_t insertAt = firstY == std::string::npos ? 0 : firstY;
    while (pattern.find("YYYY") == std::string::npos)
        pattern.insert(insertAt, 1, 'Y');
    int year = 0, month = 0, day = 0;
    DecodeDate(Jdn - JulianOffset, year, month, day);
    return FormatDatePattern(pattern, year, month, day);
}

namespace {

// The eight characters are checked as one word (the stored date of every record of
// an index build on a date passes here): each byte is a digit when its high half is 3
// and adding 6 keeps it so. A byte that carries into its neighbour has already failed
// its own check.
bool IsEightDigits(std::string_view Text) {
    if (Text.size() != 8) return false;
    uint64_t word = 0;
    std::memcpy(&word, Text.data(), 8);
    constexpr uint64_t HighHalves = 0xF0F0F0F0F0F0F0F0;
    return ((word & HighHalves) | (((word + 0x0606060606060606) & HighHalves) >> 4)) ==
           0x3333333333333333;
}

} // namespace

bool TtvDBFDate::TryParseStored(std::string_view Text, int32_t& Jdn) const {
    const std::string_view text = TrimRight(Text);
    if (!IsEightDigits(text)) return false;
    const auto digit = [text](size_t i) { return text[i] - '0'; };
    const int year = digit(0) * 1000 + digit(1) * 100 + digit(2) * 10 + digit(3);
    const int month = digit(4) * 10 + digit(5);
    const int day = digit(6) * 10 + digit(7);
    // "00000000", the blank date, is no calendar date: TryEncodeDate refuses year 0.
    int32_t serial = 0;
    if (!TryEncodeDate(year, month, day, serial)) return false;
    Jdn = serial + JulianOffset;
    return true;
}

int32_t TtvDBFDate::ParseDate(std::string_view Text) const {
    const std::string_view trimmed = TrimRight(Text);
    if (trimmed.empty() || Text == "00000000") return 0;
    int32_t jdn = 0;
    if (TryParseStored(trimmed, jdn)) return jdn;
    // Eight digits of no calendar date read as serial 0.
    if (IsEightDigits(trimmed)) return JulianOffset;
    return StrToDateSerial(trimmed) + JulianOffset;
}

int32_t TtvDBFDate::Today() const {
    const TLocalTime now = LocalNow();
    int32_t serial = 0;
    TryEncodeDate(now.Year, now.Month, now.Day, serial);
    return serial + JulianOffset;
}

int32_t TtvDBFDate::WeekDay(int32_t Jdn) const {
    if (Jdn <= 0) return 0;
    return DayOfWeek(Jdn - JulianOffset);
}

void TtvDBFDate::Decode(int32_t Jdn, uint16_t& Month, uint16_t& Day, uint16_t& Year) const {
    int year = 0, month = 0, day = 0;
    if (InCalendar(Jdn)) DecodeDate(Jdn - JulianOffset, year, month, day);
    Month = static_cast<uint16_t>(month);
    Day = static_cast<uint16_t>(day);
    Year = static_cast<uint16_t>(year);
}

} // namespace tarnis
