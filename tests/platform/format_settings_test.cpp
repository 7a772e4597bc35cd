/*
 * Tests the calendar arithmetic, date text and number text routines of the platform format
 * settings against fixed cases, whole-range sweeps and random texts. Date serials are day counts,
 * and the case table puts 30 December 1899 at zero; TryEncodeDate and DecodeDate must invert each
 * other, and DayOfWeek must repeat every seven days. The text routines read the global
 * FormatSettings, so the FormatTest fixture saves it, resets it to defaults before each test and
 * restores it afterwards, which lets tests change separators and short date formats freely. Parse
 * failures are checked through EConvertError messages, and stored-number parsing is compared bit
 * for bit with strtod.
 */
#include "platform/format_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <random>
#include <string>

namespace tarnis {
namespace {

// Every test starts from the defaults and leaves the global setting as it found it.
class FormatTest : public testing::Test {
protected:
    // The save comes before the reset, so every case starts from the defaults the expectations
    // rely on: a comma decimal separator, '/' as date separator and a day-first short date order.
    void SetUp() override {
        saved_ = FormatSettings;
        FormatSettings = TFormatSettings{};
    }
    // gtest runs TearDown even after a failed assertion, so the caller's settings come back
    // whatever the test body did.
    void TearDown() override { FormatSettings = saved_; }

private:
    // Holds the settings that were in force before the test; TearDown writes them back.
    TFormatSettings saved_;
};

// Returns the serial for a date the caller knows is valid. An invalid date records a non-fatal
// failure naming the date and returns 0, so the test goes on.
int32_t Serial(int year, int month, int day) {
    int32_t serial = 0;
    EXPECT_TRUE(TryEncodeDate(year, month, day, serial)) << year << "-" << month << "-" << day;
    return serial;
}

// ---- calendar ----

TEST(Calendar, KnownSerialsAndWeekDays) {
    struct Case {
        int Year, Month, Day;
        int32_t Serial;
        int WeekDay; // 1 = Sunday
    };
    // The rows cover day zero and its neighbours, both sides of 1 March 1900 (28 February is 60
    // and 1 March is 61, so 1900 has no leap day), leap days, the Unix epoch, the first and last
    // days of the range, and a day before zero with a negative serial.
    const Case cases[] = {
        {1899, 12, 30, 0, 7},       {1899, 12, 31, 1, 1},    {1900, 1, 1, 2, 2},
        {1900, 2, 28, 60, 4},       {1900, 3, 1, 61, 5},     {1970, 1, 1, 25569, 5},
        {2000, 1, 1, 36526, 7},     {2000, 2, 29, 36585, 3}, {2024, 2, 29, 45351, 5},
        {2024, 3, 5, 45356, 3},     {1, 1, 1, -693593, 2},   {1582, 10, 4, -115869, 2},
        {9999, 12, 31, 2958465, 6}, {1899, 12, 29, -1, 6},
    };
    for (const auto& c : cases) {
        // Starts from a junk value, so the check below proves that TryEncodeDate wrote the serial.
        int32_t serial = 12345;
        ASSERT_TRUE(TryEncodeDate(c.Year, c.Month, c.Day, serial)) << c.Year << "-" << c.Month;
        EXPECT_EQ(serial, c.Serial) << c.Year << "-" << c.Month << "-" << c.Day;
        int y = 0, m = 0, d = 0;
        // Decodes the expected serial rather than the encoded one, so a wrong encode cannot hide a
        // wrong decode.
        DecodeDate(c.Serial, y, m, d);
        EXPECT_EQ(y, c.Year);
        EXPECT_EQ(m, c.Month);
        EXPECT_EQ(d, c.Day);
        EXPECT_EQ(DayOfWeek(c.Serial), c.WeekDay) << c.Serial;
    }
}

TEST(Calendar, InvalidDates) {
    struct Case {
        int Year, Month, Day;
    };
    // Years outside 1..9999 are rejected, and so is 29 February in non-leap years, including the
    // century years 1900 and 2100 (2000 is a leap year, so only its 30th fails). Months or days
    // that are zero, negative or past the end are rejected too.
    const Case cases[] = {
        {0, 1, 1},     {10000, 1, 1}, {-1, 6, 1},     {2023, 2, 29}, {1900, 2, 29},
        {2100, 2, 29}, {2000, 2, 30}, {2024, 13, 1},  {2024, 0, 1},  {2024, 4, 31},
        {2024, 6, 0},  {2024, 1, 32}, {2024, 12, -1},
    };
    for (const auto& c : cases) {
        int32_t serial = 777;
        EXPECT_FALSE(TryEncodeDate(c.Year, c.Month, c.Day, serial))
            << c.Year << "-" << c.Month << "-" << c.Day;
        // A failed encode must leave the output untouched.
        EXPECT_EQ(serial, 777);
    }
}

// Walks every serial from 1-01-01 to 9999-12-31, about 3.65 million days. Each decoded date must
// be the next calendar day, must re-encode to the same serial and must keep the weekday cycle.
TEST(Calendar, EveryDayOfTheRangeRoundTrips) {
    const int32_t first = Serial(1, 1, 1);
    const int32_t last = Serial(9999, 12, 31);
    int py = 0, pm = 0, pd = 0;
    DecodeDate(first, py, pm, pd);
    for (int32_t serial = first + 1; serial <= last; ++serial) {
        int y = 0, m = 0, d = 0;
        DecodeDate(serial, y, m, d);
        // Each day follows the previous one: next day, or the first of the next month.
        const bool nextDay = y == py && m == pm && d == pd + 1;
        const bool nextMonth = y == py && m == pm + 1 && d == 1;
        // A change of year is only allowed from 31 December, so a decoder that skips or repeats a
        // day at a year boundary is caught.
        const bool nextYear = y == py + 1 && m == 1 && d == 1 && pm == 12 && pd == 31;
        ASSERT_TRUE(nextDay || nextMonth || nextYear)
            << serial << ": " << y << "-" << m << "-" << d;
        int32_t back = 0;
        ASSERT_TRUE(TryEncodeDate(y, m, d, back)) << serial;
        ASSERT_EQ(back, serial);
        // For the first seven serials, serial - 7 lies before 1-01-01, so DayOfWeek is also
        // exercised just below the range.
        ASSERT_EQ(DayOfWeek(serial), DayOfWeek(serial - 7));
        py = y;
        pm = m;
        pd = d;
    }
}

// Brackets LocalNow between two clock readings converted by localtime_r. All three are compared as
// seconds counts, so a minute, day or year rollover between the readings still compares in order.
TEST(Calendar, LocalNowMatchesTheSystemClock) {
    // The same clock LocalNow reads: std::time may read a coarser one, which lags a
    // second behind just after a second begins.
    const auto clockSeconds = [] {
        timespec t{};
        clock_gettime(CLOCK_REALTIME, &t);
        return t.tv_sec;
    };
    const std::time_t before = clockSeconds();
    const TLocalTime now = LocalNow();
    const std::time_t after = clockSeconds();
    std::tm a{}, b{};
    localtime_r(&before, &a);
    localtime_r(&after, &b);
    // Turns a local date and time into a seconds count: serial times 86400 plus the time of day.
    // For example, 1970-01-01 00:00:01 gives 25569 * 86400 + 1 = 2209161601.
    const auto seconds = [](int year, int month, int day, int h, int m, int s) {
        int32_t serial = 0;
        TryEncodeDate(year, month, day, serial);
        // The serial is widened to 64 bits before the multiply, because the last serial, 2958465,
        // times 86400 is far past the 32-bit range.
        return int64_t{serial} * 86400 + h * 3600 + m * 60 + s;
    };
    const int64_t got = seconds(now.Year, now.Month, now.Day, now.Hour, now.Minute, now.Second);
    EXPECT_GE(got,
              seconds(a.tm_year + 1900, a.tm_mon + 1, a.tm_mday, a.tm_hour, a.tm_min, a.tm_sec));
    EXPECT_LE(got,
              seconds(b.tm_year + 1900, b.tm_mon + 1, b.tm_mday, b.tm_hour, b.tm_min, b.tm_sec));
    // Milliseconds must stay within one second: 0..999.
    EXPECT_GE(now.Millisecond, 0);
    EXPECT_LE(now.Millisecond, 999);
}

// ---- date text ----

TEST_F(FormatTest, FormatDatePattern) {
    struct Case {
        const char* Pattern;
        char Separator;
        int Year, Month, Day;
        std::string Expected;
    };
    // Pattern letters are case-insensitive. One d or m prints without a leading zero and two print
    // with one. One or two y print two year digits, while three or four print four digits padded
    // with zeros (year 7 gives 0007). '/' prints the current DateSeparator, text in single or
    // double quotes is copied literally, and any other character passes through unchanged.
    const Case cases[] = {
        {"dd/MM/yyyy", '/', 2024, 3, 5, "05/03/2024"},
        {"dd/MM/yyyy", '.', 2024, 3, 5, "05.03.2024"},
        {"d/m/yy", '/', 2024, 3, 5, "5/3/24"},
        {"D/M/Y", '-', 2024, 11, 25, "25-11-24"},
        {"yyyymmdd", '/', 2024, 3, 5, "20240305"},
        {"YYYYMMDD", '/', 7, 12, 31, "00071231"},
        {"MM/DD/YYYY", '/', 1999, 12, 31, "12/31/1999"},
        {"yyyy-mm-dd", '/', 2005, 1, 9, "2005-01-09"},
        {"yy", '/', 2005, 1, 9, "05"},
        {"yyy", '/', 2005, 1, 9, "2005"},
        {"'le 'd", '/', 2024, 3, 5, "le 5"},
        {"\"d/m\" d/m", '.', 2024, 3, 5, "d/m 5.3"},
        {"dd 'mm", '/', 2024, 3, 5, "05 mm"}, // an open quote runs to the end
        {"", '/', 2024, 3, 5, ""},
        {"[d]", '/', 2024, 3, 5, "[5]"},
    };
    for (const auto& c : cases) {
        // Only '/' is replaced by the separator: the dash in yyyy-mm-dd and the quoted "d/m" stay
        // as written.
        FormatSettings.DateSeparator = c.Separator;
        EXPECT_EQ(FormatDatePattern(c.Pattern, c.Year, c.Month, c.Day), c.Expected) << c.Pattern;
    }
}

TEST_F(FormatTest, StrToDateSerialAcceptsTheShortDateOrder) {
    struct Case {
        const char* Format;
        char Separator;
        const char* Text;
        int Year, Month, Day;
    };
    // Fields are read in the day, month and year order of ShortDateFormat and split by
    // DateSeparator. Blanks around the text are allowed and leading zeros are optional. A one- or
    // two-digit year is windowed: 00..49 become 2000..2049 and 50..99 become 1950..1999. Three or
    // more digits are taken literally, so 0001 is year 1 and 100 is year 100, but 1 becomes 2001.
    // Quoted text in the format is not expected in the input.
    const Case cases[] = {
        {"dd/MM/yyyy", '/', "05/03/2024", 2024, 3, 5},
        {"dd/MM/yyyy", '/', "5/3/2024", 2024, 3, 5},
        {"dd/MM/yyyy", '/', "  5/3/2024  ", 2024, 3, 5},
        {"dd/MM/yyyy", '/', "31/12/9999", 9999, 12, 31},
        {"dd/MM/yyyy", '/', "1/1/0001", 1, 1, 1},
        {"dd/MM/yyyy", '/', "1/1/1", 2001, 1, 1},
        {"dd/MM/yyyy", '/', "5/3/24", 2024, 3, 5},
        {"dd/MM/yyyy", '/', "5/3/00", 2000, 3, 5},
        {"dd/MM/yyyy", '/', "5/3/49", 2049, 3, 5},
        {"dd/MM/yyyy", '/', "5/3/50", 1950, 3, 5},
        {"dd/MM/yyyy", '/', "5/3/99", 1999, 3, 5},
        {"dd/MM/yyyy", '/', "5/3/100", 100, 3, 5},
        {"dd/MM/yyyy", '/', "29/02/2000", 2000, 2, 29},
        {"dd.MM.yyyy", '.', "05.03.2024", 2024, 3, 5},
        {"MM/dd/yyyy", '/', "03/05/2024", 2024, 3, 5},
        {"yyyy-MM-dd", '-', "2024-03-05", 2024, 3, 5},
        {"'day 'dd/MM/yyyy", '/', "05/03/2024", 2024, 3, 5},
    };
    for (const auto& c : cases) {
        // Each row sets the separator to the character its format uses, since the parser splits on
        // DateSeparator, not on the character in the format.
        FormatSettings.ShortDateFormat = c.Format;
        FormatSettings.DateSeparator = c.Separator;
        int32_t serial = 0;
        ASSERT_NO_THROW(serial = StrToDateSerial(c.Text)) << c.Format << " " << c.Text;
        EXPECT_EQ(serial, Serial(c.Year, c.Month, c.Day)) << c.Format << " " << c.Text;
    }
}

// With only two fields, the year comes from LocalNow, and the field order still follows
// ShortDateFormat.
TEST_F(FormatTest, StrToDateSerialWithoutYearTakesTheCurrentYear) {
    const int year = LocalNow().Year;
    EXPECT_EQ(StrToDateSerial("5/3"), Serial(year, 3, 5));
    FormatSettings.ShortDateFormat = "MM/dd/yyyy";
    EXPECT_EQ(StrToDateSerial("3/5"), Serial(year, 3, 5));
}

TEST_F(FormatTest, StrToDateSerialErrors) {
    // These texts are rejected: empty or blank text, out-of-range days and months, a separator
    // that is not DateSeparator, trailing junk, empty fields, too few or too many fields, years
    // 0000 and 10000, a blank inside the text, and a sign.
    const char* cases[] = {
        "",           " ",           "abc",         "32/01/2024", "29/02/2023", "00/01/2024",
        "01/13/2024", "05-03-2024",  "05/03/2024x", "05//2024",   "/03/2024",   "05/03/",
        "1/2/3/4",    "05/03/10000", "5",           "5 /3/2024",  "05/03/0000", "+5/3/2024",
    };
    for (const char* text : cases) {
        try {
            StrToDateSerial(text);
            ADD_FAILURE() << "no error for '" << text << "'";
        } catch (const EConvertError& e) {
            // Each failure must be an EConvertError whose message quotes the text; any other
            // exception type escapes the catch and fails the test.
            EXPECT_EQ(std::string(e.what()), "'" + std::string(text) + "' is not a valid date");
        }
    }
}

// Text printed through the ShortDateFormat must parse back to the same serial. Year 1 prints as
// 0001, four digits, so it is read literally and is not windowed into 2001.
TEST_F(FormatTest, DatesRoundTripThroughTheDisplayPattern) {
    struct Setting {
        const char* Format;
        char Separator;
    };
    for (const auto& s : {Setting{"dd/MM/yyyy", '/'}, Setting{"MM/dd/yyyy", '-'},
                          Setting{"yyyy.MM.dd", '.'}, Setting{"d/M/yyyy", '/'}}) {
        FormatSettings.ShortDateFormat = s.Format;
        FormatSettings.DateSeparator = s.Separator;
        for (const int32_t serial : {Serial(1, 1, 1), Serial(1899, 12, 30), Serial(2024, 2, 29),
                                     Serial(2024, 12, 31), Serial(9999, 12, 31)}) {
            int y = 0, m = 0, d = 0;
            DecodeDate(serial, y, m, d);
            const std::string text = FormatDatePattern(s.Format, y, m, d);
            EXPECT_EQ(StrToDateSerial(text), serial) << s.Format << " " << text;
        }
    }
}

// ---- numbers ----

TEST_F(FormatTest, FloatToStr) {
    struct Case {
        double Value;
        std::string Expected;
    };
    // Output has at most 15 significant digits, trailing zeros dropped, and uses the current
    // DecimalSeparator. E notation is used when the exponent is below -4 or at least 15: 1e-4
    // prints plainly and 1e-5 as 1E-5, 999999999999999 plainly and 1e15 as 1E15. Rounding to 15
    // digits can carry, so 99999999999999.99 becomes 100000000000000 while 9999999999999999
    // becomes 1E16. Negative zero prints as 0.
    const Case cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {1.0, "1"},
        {-1.0, "-1"},
        {100.0, "100"},
        {1.5, "1,5"},
        {-1.5e-7, "-1,5E-7"},
        {1e20, "1E20"},
        {1e-5, "1E-5"},
        {1e-4, "0,0001"},
        {1.25e-4, "0,000125"},
        {0.1 + 0.2, "0,3"},
        {1.0 / 3.0, "0,333333333333333"},
        {2.0 / 3.0, "0,666666666666667"},
        {1234.5678, "1234,5678"},
        {123456789012345.0, "123456789012345"},
        {999999999999999.0, "999999999999999"},
        {1e15, "1E15"},
        {1234567890123456.0, "1,23456789012346E15"},
        {9999999999999999.0, "1E16"},
        {99999999999999.99, "100000000000000"},
        {std::numeric_limits<double>::max(), "1,79769313486232E308"},
        {std::numeric_limits<double>::denorm_min(), "4,94065645841247E-324"},
        {-2.5e-300, "-2,5E-300"},
        {std::numeric_limits<double>::infinity(), "INF"},
        {-std::numeric_limits<double>::infinity(), "-INF"},
        {std::numeric_limits<double>::quiet_NaN(), "NAN"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FloatToStr(c.Value), c.Expected) << c.Expected;

    // The separator applies to the plain form and the exponent form alike.
    FormatSettings.DecimalSeparator = '.';
    EXPECT_EQ(FloatToStr(-1.5e-7), "-1.5E-7");
    EXPECT_EQ(FloatToStr(1234.5678), "1234.5678");
}

TEST_F(FormatTest, StrToFloat) {
    struct Case {
        const char* Text;
        double Expected;
    };
    // An optional sign, digits on one or both sides of the separator, an optional exponent and
    // surrounding blanks or tabs are accepted. Underflow reads as 0. The exponent is weighed
    // together with the mantissa, so 0,001e310 gives 1e307 and 0,00e999 gives 0 rather than an
    // overflow.
    const Case cases[] = {
        {"0", 0.0},
        {"1,5", 1.5},
        {" -1,5 ", -1.5},
        {"+3", 3.0},
        {",5", 0.5},
        {"5,", 5.0},
        {"1E20", 1e20},
        {"1,5e-7", 1.5e-7},
        {"-1,5E+7", -1.5e7},
        {"007", 7.0},
        {"1e-400", 0.0},
        {"\t2,25\t", 2.25},
        {"0,1", 0.1},
        {"0,001e310", 1e307},
        {"1000e-400", 0.0},
        {"0,00e999", 0.0},
        {"123456789012345678901234567890", 1.2345678901234568e29},
        // The point of stored numbers and of STR reads under every setting.
        {"1.5", 1.5},
        {" -9696.22 ", -9696.22},
        {".5e1", 5.0},
    };
    for (const auto& c : cases) {
        // Seeded so a missing write would show.
        double value = -999;
        ASSERT_NO_THROW(value = StrToFloat(c.Text)) << c.Text;
        EXPECT_EQ(value, c.Expected) << c.Text;
    }
    FormatSettings.DecimalSeparator = '.';
    EXPECT_EQ(StrToFloat("2.5"), 2.5);
}

TEST_F(FormatTest, StrToFloatErrors) {
    // Overflow (1e400, 10e308, 0,01e311) is an error, unlike underflow. So are mixed or repeated
    // separators, hex text, a lone sign or separator, an exponent without digits, and blanks
    // inside the number.
    const char* cases[] = {"",    " ",      "1.5,6",  "1,5,6",    "abc",   "1e",    "1e+",
                           "1 5", "--1",    "1e400",  ",",        "-",     "1,5x",  "0x10",
                           "e5",  "1,5 e2", "10e308", "0,01e311", "1.5.6", "1,5.6", "."};
    for (const char* text : cases) {
        try {
            StrToFloat(text);
            ADD_FAILURE() << "no error for '" << text << "'";
        } catch (const EConvertError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "'" + std::string(text) + "' is not a valid floating point value");
        }
    }
}

// Each value has at most 15 significant digits, so the 15-digit text must read back to exactly the
// same double under either separator.
TEST_F(FormatTest, FloatTextRoundTrips) {
    for (const double value : {0.1, -0.25, 3.14159265358979, 1e15, 1.5e-7, 123456.789,
                               6.02214076e23, -9.87654321e-100, 42.0}) {
        for (const char separator : {',', '.'}) {
            FormatSettings.DecimalSeparator = separator;
            EXPECT_EQ(StrToFloat(FloatToStr(value)), value) << FloatToStr(value);
        }
    }
}

// The C library's numeric locale must not leak into the texts.
TEST_F(FormatTest, NumbersIgnoreTheCLocale) {
    // The locale name is copied into a string, because the pointer setlocale returns can be
    // overwritten by the next setlocale call.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    bool switched = false;
    // Tries common names for a locale with a decimal comma; once one is set, the remaining names
    // are skipped.
    for (const char* name : {"fr_FR.UTF-8", "fr_FR.utf8", "de_DE.UTF-8", "de_DE.utf8"})
        if (!switched && std::setlocale(LC_NUMERIC, name) != nullptr) switched = true;
    if (!switched) GTEST_SKIP() << "no locale with a decimal comma installed";
    FormatSettings.DecimalSeparator = '.';
    const std::string text = FloatToStr(1.5);
    const std::string fixed = FormatFixed(2.25, 1);
    double parsed = 0;
    const bool ok = TryParseDecimal("1.25", parsed);
    // All results are gathered first and the locale is restored before any check, so the checks
    // run under the original locale.
    std::setlocale(LC_NUMERIC, previous.c_str());
    EXPECT_EQ(text, "1.5");
    // 2.25 is exact in binary, so rounding it half away from zero to one decimal gives 2.3, with a
    // point regardless of the C locale.
    EXPECT_EQ(fixed, "2.3");
    EXPECT_TRUE(ok);
    EXPECT_EQ(parsed, 1.25);
}

// One reading for every number taken from text: the point always, the locale's
// separator as well, blanks around, nothing else.
TEST_F(FormatTest, TryParseDecimalTakesThePointAndTheLocaleSeparator) {
    struct Case {
        const char* Text;
        bool Ok;
        double Expected;
    };
    // Read alike under a point and a comma setting.
    const Case common[] = {
        {"12.50", true, 12.5},
        {"   12.50", true, 12.5},
        {"-3", true, -3.0},
        {"+3", true, 3.0},
        {"1e3", true, 1000.0},
        {"-1.5E-2", true, -0.015},
        {".5", true, 0.5},
        {"5.", true, 5.0},
        {"0", true, 0.0},
        {"  -0.001", true, -0.001},
        {"", false, 0},
        {"   ", false, 0},
        {"12.5 ", true, 12.5},
        {"\t7\t", true, 7.0},
        {"1.2.3", false, 0},
        {"abc", false, 0},
        {"- 5", false, 0},
        {"1e", false, 0},
        {".", false, 0},
        {"-", false, 0},
        {"1e999", false, 0},
        {"1e-999", true, 0.0},
        {"12a", false, 0},
        {"\x1A", false, 0},
        {"*****", false, 0},
        {"1 2", false, 0},
        {"-9696.22", true, -9696.22},
    };
    // Read only where the comma is the locale's separator.
    const Case comma[] = {
        {"12,5", true, 12.5}, {"-9700,5", true, -9700.5}, {",5", true, 0.5},  {"1,5e2", true, 150},
        {"1,5.6", false, 0},  {"1.5,6", false, 0},        {"1,,5", false, 0},
    };
    for (const char separator : {',', '.'}) {
        FormatSettings.DecimalSeparator = separator;
        for (const auto& c : common) {
            double value = -777;
            EXPECT_EQ(TryParseDecimal(c.Text, value), c.Ok) << separator << " '" << c.Text << "'";
            EXPECT_EQ(value, c.Ok ? c.Expected : -777) << separator << " '" << c.Text << "'";
            double stored = -777;
            EXPECT_EQ(TryParseStoredDecimal(c.Text, stored), c.Ok) << separator << c.Text;
            EXPECT_EQ(stored, c.Ok ? c.Expected : -777) << separator << " '" << c.Text << "'";
        }
        for (const auto& c : comma) {
            // A stored number has the point whatever the locale.
            double stored = -777;
            EXPECT_FALSE(TryParseStoredDecimal(c.Text, stored)) << separator << c.Text;
            // A comma row succeeds only when the row is valid and the setting is the comma; under
            // the point setting every comma text fails.
            const bool ok = c.Ok && separator == ',';
            double value = -777;
            EXPECT_EQ(TryParseDecimal(c.Text, value), ok) << separator << " '" << c.Text << "'";
            EXPECT_EQ(value, ok ? c.Expected : -777) << separator << " '" << c.Text << "'";
        }
    }
}

// Numeric fields as they are stored (blank-padded, fixed decimals, up to 15 digits,
// leading zeros, negative zero) read as the double nearest to their text, bit for bit
// what the C library's correctly rounded strtod gives.
TEST(Numbers, StoredFieldTextsReadAsTheNearestDouble) {
    // The fixed seed keeps the 200000 generated texts the same on every run.
    std::mt19937_64 rng(12);
    const auto pick = [&rng](uint64_t n) { return rng() % n; };
    for (int i = 0; i < 200000; ++i) {
        const int width = 1 + static_cast<int>(pick(20));
        // decimals is below min(width, 16), so it is at most 15, and at most width - 1.
        const int decimals = static_cast<int>(pick(static_cast<uint64_t>(std::min(width, 16))));
        // No integer digits (".25") now and then, never no digit at all; past 15
        // digits in all now and then (read by the general path).
        const int intDigits = std::max(static_cast<int>(pick(19 - static_cast<uint64_t>(decimals))),
                                       static_cast<int>(decimals == 0));
        std::string text;
        if (pick(2) == 0) text += '-';
        for (int d = 0; d < intDigits; ++d)
            text += static_cast<char>('0' + (i % 7 == 0 ? 0 : pick(10)));
        if (decimals > 0) text += '.';
        for (int d = 0; d < decimals; ++d)
            text += static_cast<char>('0' + pick(10));
        // Left-pads with blanks up to width; a text already longer than width stays as it is.
        if (text.size() < static_cast<size_t>(width))
            text.insert(0, static_cast<size_t>(width) - text.size(), ' ');
        const std::string digits = text.substr(text.find_first_not_of(' '));
        double value = -777;
        ASSERT_TRUE(TryParseStoredDecimal(text, value)) << "'" << text << "'";
        // strtod reads the same text without its padding and serves as the correctly rounded
        // reference.
        const double expected = std::strtod(digits.c_str(), nullptr);
        // Comparing bit patterns also tells -0.0 from 0.0, which == would treat as equal.
        ASSERT_EQ(std::bit_cast<uint64_t>(value), std::bit_cast<uint64_t>(expected))
            << "'" << text << "'";
    }
}

TEST(Numbers, FormatFixed) {
    struct Case {
        double Value;
        int Decimals;
        std::string Expected;
    };
    // The exact binary value is rounded half away from zero. Halves that look decimal but sit just
    // below in binary round down (2.675, 1.005, 9.995, 0.045, 1.45), while exact halves round away
    // (0.125, 2.5, -99.5). Carries grow new digits, so 9.9951 gives 10.00. A result that rounds to
    // zero loses its sign. Large and tiny magnitudes print in full without an exponent, and 20
    // decimals of 0.3 show its exact binary digits.
    const Case cases[] = {
        {0.125, 2, "0.13"},
        {-0.125, 2, "-0.13"},
        {2.675, 2, "2.67"}, // 2.67499999999999982236431605997495353221893310546875
        {1.005, 2, "1.00"},
        {9.995, 2, "9.99"},
        {0.045, 2, "0.04"},
        {1.45, 1, "1.4"},
        {-1.45, 1, "-1.4"},
        {3.14159, 2, "3.14"},
        {-0.001, 2, "0.00"},
        {-0.0, 2, "0.00"},
        {-0.4, 0, "0"},
        {0.0, 0, "0"},
        {2.5, 0, "3"},
        {-2.5, 0, "-3"},
        {0.5, 0, "1"},
        {99.5, 0, "100"},
        {-99.5, 0, "-100"},
        {9.9951, 2, "10.00"},
        {999.9996, 3, "1000.000"},
        {123.456, 1, "123.5"},
        {1234567.891, 0, "1234568"},
        {42.0, 3, "42.000"},
        {1e20, 2, "100000000000000000000.00"},
        {1e-300, 3, "0.000"},
        {0.3, 20, "0.29999999999999998890"},
        {1.25e-8, 9, "0.000000012"}, // just below the half in binary
        {5e-324, 2, "0.00"},
        {std::ldexp(1.0, -30) * 5, 10, "0.0000000047"}, // 4.656612873077392578125e-9
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatFixed(c.Value, c.Decimals), c.Expected) << c.Value << " / " << c.Decimals;
}

// Parsing FormatFixed output must land within half a unit of the last printed decimal, plus 1e-9
// slack for binary error. The text must carry exactly the requested number of decimals, counted
// after the point, or zero when there is no point.
TEST(Numbers, FormatFixedAgreesWithTryParseDecimal) {
    for (const double value : {0.1, 12.25, -7.5, 1234.5678, 1e10 + 0.5}) {
        for (int decimals = 0; decimals <= 6; ++decimals) {
            const std::string text = FormatFixed(value, decimals);
            double back = 0;
            ASSERT_TRUE(TryParseDecimal(text, back)) << text;
            EXPECT_LE(std::fabs(back - value), 0.5 * std::pow(10.0, -decimals) + 1e-9) << text;
            const size_t dot = text.find('.');
            EXPECT_EQ(dot == std::string::npos ? 0 : text.size() - dot - 1,
                      static_cast<size_t>(decimals))
                << text;
        }
    }
}

} // namespace
} // namespace tarnis
