/*
 * Converts field values between typed values, text and the raw bytes the dataset keeps. Each typed
 * getter asks GetData for DataSize bytes into a local of the kind's width, and answers 0, false or
 * empty text for no value. Each setter builds those bytes and hands them to SetData, which stores
 * them through the dataset. A conversion a kind does not override falls to TField's version, which
 * throws EDatabaseError naming the field and the type. CreateField picks the class for a
 * definition's kind.
 */
#include "platform/db/fields.h"

#include "platform/db/data_set.h"
#include "platform/db/database_error.h"
#include "platform/format_settings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace tarnis {

namespace {

// Lays the day serial out in FormatSettings' short date pattern.
std::string FormatSerialDate(int32_t Serial) {
    int year = 0, month = 0, day = 0;
    DecodeDate(Serial, year, month, day);
    return FormatDatePattern(FormatSettings.ShortDateFormat, year, month, day);
}

// Integer text: blanks around, a sign, digits; nothing else.
bool ParseInteger(const std::string& Text, int64_t& Value) {
    double number = 0;
    // Rejects fractions, and the 9e15 bound keeps the number within the whole numbers a double
    // holds exactly, so the cast is exact: "12" passes, "1.5" fails.
    if (!TryParseDecimal(Text, number) || number != std::floor(number) || std::fabs(number) > 9e15)
        return false;
    Value = static_cast<int64_t>(number);
    return true;
}

} // namespace

// ---- TField ----

void TField::Bind(TDataSet* DataSet, int32_t FieldNo, int32_t Offset) {
    dataSet_ = DataSet;
    fieldNo_ = FieldNo;
    offset_ = Offset;
}

void TField::AccessError(const char* TypeName) const {
    throw EDatabaseError("Cannot access field '" + FieldName + "' as type " + TypeName);
}

bool TField::GetData(void* Buffer) const {
    // While OnValidate runs, reads see the proposed value and not the stored one; a null proposal
    // reads as no value.
    if (inValidation_) {
        if (validating_ != nullptr && Buffer != nullptr)
            std::memcpy(Buffer, validating_, static_cast<size_t>(DataSize()));
        return validating_ != nullptr;
    }
    // A field bound to no dataset reads as no value.
    if (dataSet_ == nullptr) return false;
    return dataSet_->GetFieldData(*this, Buffer);
}

void TField::SetData(const void* Buffer) {
    if (dataSet_ == nullptr) DatabaseErrorFmt("Field '%s' has no dataset", FieldName);
    dataSet_->SetFieldData(*this, Buffer);
}

void TField::Validate(const void* Buffer) {
    if (!OnValidate) return;
    // Both paths reset the validation state; the catch does so and rethrows, so an exception from
    // OnValidate, such as EAbort, still stops the store without leaving later reads on a stale
    // pointer.
    validating_ = Buffer;
    inValidation_ = true;
    try {
        OnValidate(*this);
    } catch (...) {
        inValidation_ = false;
        validating_ = nullptr;
        throw;
    }
    inValidation_ = false;
    validating_ = nullptr;
}

void TField::Change() {
    if (OnChange) OnChange(*this);
}

bool TField::IsNull() const {
    // A null buffer asks only whether there is a value.
    return !GetData(nullptr);
}

void TField::Clear() {
    SetData(nullptr);
}

int32_t TField::AsInteger() const {
    // AccessError is noreturn, so these fallbacks need no return value.
    AccessError("Integer");
}
void TField::SetAsInteger(int32_t) {
    AccessError("Integer");
}
double TField::AsFloat() const {
    AccessError("Float");
}
void TField::SetAsFloat(double) {
    AccessError("Float");
}
bool TField::AsBoolean() const {
    AccessError("Boolean");
}
void TField::SetAsBoolean(bool) {
    AccessError("Boolean");
}
double TField::AsDateTime() const {
    AccessError("DateTime");
}
void TField::SetAsDateTime(double) {
    AccessError("DateTime");
}

// ---- TStringField ----

std::string TStringField::AsString() const {
    // A zero byte past DataSize keeps the text terminated whatever the dataset copies in.
    std::vector<char> buffer(static_cast<size_t>(DataSize()) + 1, '\0');
    if (!GetData(buffer.data())) return {};
    if (Transliterate && DataSet() != nullptr)
        DataSet()->Translate(buffer.data(), buffer.data(), false);
    return std::string(buffer.data());
}

void TStringField::SetAsString(const std::string& Value) {
    std::vector<char> buffer(static_cast<size_t>(DataSize()) + 1, '\0');
    // Text longer than Size is cut to Size characters, and the zero-filled rest keeps it
    // terminated: Size 5 and "abcdefg" store "abcde".
    std::memcpy(buffer.data(), Value.data(), std::min(Value.size(), static_cast<size_t>(Size())));
    if (Transliterate && DataSet() != nullptr)
        DataSet()->Translate(buffer.data(), buffer.data(), true);
    SetData(buffer.data());
}

int32_t TStringField::AsInteger() const {
    int64_t value = 0;
    const std::string text = AsString();
    // The 64-bit parse allows a range check: "3000000000" parses but exceeds INT32_MAX and is
    // rejected.
    if (!ParseInteger(text, value) || value < INT32_MIN || value > INT32_MAX)
        throw EDatabaseError("'" + text + "' is not a valid integer value");
    return static_cast<int32_t>(value);
}

void TStringField::SetAsInteger(int32_t Value) {
    SetAsString(std::to_string(Value));
}

double TStringField::AsFloat() const {
    const std::string text = AsString();
    // Empty text reads as 0, not as a conversion error.
    return text.empty() ? 0.0 : StrToFloat(text);
}

void TStringField::SetAsFloat(double Value) {
    SetAsString(FloatToStr(Value));
}

bool TStringField::AsBoolean() const {
    const std::string text = AsString();
    // Only the first character counts: "Yes" and "true" are true, and empty text is false.
    return !text.empty() && std::strchr("TtYy", text[0]) != nullptr;
}

void TStringField::SetAsBoolean(bool Value) {
    SetAsString(Value ? "T" : "F");
}

double TStringField::AsDateTime() const {
    const std::string text = AsString();
    return text.empty() ? 0.0 : StrToDateSerial(text);
}

// ---- TIntegerField, TSmallintField ----

int32_t TIntegerField::AsInteger() const {
    // TSmallintField shares this code; its 2-byte value needs a 16-bit local, since GetData copies
    // DataSize bytes.
    if (DataType() == TFieldType::ftSmallint) {
        int16_t value = 0;
        return GetData(&value) ? value : 0;
    }
    int32_t value = 0;
    return GetData(&value) ? value : 0;
}

void TIntegerField::SetAsInteger(int32_t Value) {
    if (DataType() == TFieldType::ftSmallint) {
        // Checked before narrowing, so 40000 is rejected instead of wrapping to a negative number.
        if (Value < INT16_MIN || Value > INT16_MAX)
            throw EDatabaseError(std::to_string(Value) + " is not a valid value for field '" +
                                 FieldName + "'. The allowed range is -32768 to 32767");
        const int16_t small = static_cast<int16_t>(Value);
        SetData(&small);
        return;
    }
    SetData(&Value);
}

std::string TIntegerField::AsString() const {
    return IsNull() ? std::string() : std::to_string(AsInteger());
}

void TIntegerField::SetAsString(const std::string& Value) {
    // Blank or empty text clears the field instead of failing to parse.
    if (Value.find_first_not_of(' ') == std::string::npos) {
        Clear();
        return;
    }
    int64_t value = 0;
    if (!ParseInteger(Value, value) || value < INT32_MIN || value > INT32_MAX)
        throw EDatabaseError("'" + Value + "' is not a valid integer value for field '" +
                             FieldName + "'");
    // Going through SetAsInteger gives a smallint its 16-bit range check.
    SetAsInteger(static_cast<int32_t>(value));
}

void TIntegerField::SetAsFloat(double Value) {
    // Rounds in the current rounding mode, by default to nearest with ties to even: 2.5 becomes 2.
    // The negated test also rejects NaN.
    const double rounded = std::nearbyint(Value);
    if (!(rounded >= INT32_MIN && rounded <= INT32_MAX))
        throw EDatabaseError(FloatToStr(Value) + " is not a valid value for field '" + FieldName +
                             "'");
    SetAsInteger(static_cast<int32_t>(rounded));
}

// ---- TFloatField ----

double TFloatField::AsFloat() const {
    double value = 0;
    return GetData(&value) ? value : 0.0;
}

void TFloatField::SetAsFloat(double Value) {
    SetData(&Value);
}

int32_t TFloatField::AsInteger() const {
    const double rounded = std::nearbyint(AsFloat());
    if (!(rounded >= INT32_MIN && rounded <= INT32_MAX))
        throw EDatabaseError(FloatToStr(AsFloat()) + " is not a valid integer value");
    return static_cast<int32_t>(rounded);
}

std::string TFloatField::AsString() const {
    return IsNull() ? std::string() : FloatToStr(AsFloat());
}

void TFloatField::SetAsString(const std::string& Value) {
    if (Value.find_first_not_of(' ') == std::string::npos) {
        Clear();
        return;
    }
    SetAsFloat(StrToFloat(Value));
}

// ---- TBooleanField ----

bool TBooleanField::AsBoolean() const {
    int16_t value = 0;
    // Any nonzero 16-bit value reads as true; no value reads as false.
    return GetData(&value) && value != 0;
}

void TBooleanField::SetAsBoolean(bool Value) {
    const int16_t value = Value ? 1 : 0;
    SetData(&value);
}

std::string TBooleanField::AsString() const {
    int16_t value = 0;
    if (!GetData(&value)) return {};
    return value != 0 ? "True" : "False";
}

void TBooleanField::SetAsString(const std::string& Value) {
    const size_t at = Value.find_first_not_of(' ');
    if (at == std::string::npos) {
        Clear();
        return;
    }
    const char first = Value[at];
    if (std::strchr("TtYy", first) != nullptr)
        SetAsBoolean(true);
    else if (std::strchr("FfNn", first) != nullptr)
        SetAsBoolean(false);
    else
        throw EDatabaseError("'" + Value + "' is not a valid boolean value for field '" +
                             FieldName + "'");
}

// ---- TDateField ----

double TDateField::AsDateTime() const {
    int32_t days = 0;
    // The stored count starts at 1 January of year 1; taking DateDelta off gives the day serial,
    // so a stored 693595 reads as 1.0.
    return GetData(&days) ? static_cast<double>(days - DateDelta) : 0.0;
}

void TDateField::SetAsDateTime(double Value) {
    // floor, not truncation, so the time of day is dropped toward the earlier day: -0.5 becomes
    // day -1.
    const int32_t days = static_cast<int32_t>(std::floor(Value)) + DateDelta;
    SetData(&days);
}

std::string TDateField::AsString() const {
    int32_t days = 0;
    if (!GetData(&days)) return {};
    return FormatSerialDate(days - DateDelta);
}

void TDateField::SetAsString(const std::string& Value) {
    if (Value.find_first_not_of(' ') == std::string::npos) {
        Clear();
        return;
    }
    SetAsDateTime(StrToDateSerial(Value));
}

// ---- TDateTimeField ----

double TDateTimeField::AsDateTime() const {
    double ms = 0;
    // Milliseconds since day 0 of the count, divided by 86400000, give days; taking DateDelta off
    // gives the serial, with the time as its fraction.
    return GetData(&ms) ? ms / MillisecondsPerDay - DateDelta : 0.0;
}

void TDateTimeField::SetAsDateTime(double Value) {
    // Rounded to whole milliseconds before storing.
    const double ms = std::round((Value + DateDelta) * MillisecondsPerDay);
    SetData(&ms);
}

std::string TDateTimeField::AsString() const {
    double ms = 0;
    if (!GetData(&ms)) return {};
    // Splits whole days from the time of day: 3,723,000 ms past midnight gives inDay 3723 seconds,
    // shown as " 01:02:03".
    const double days = std::floor(ms / MillisecondsPerDay);
    const int64_t inDay = static_cast<int64_t>(ms - days * MillisecondsPerDay) / 1000;
    char time[16];
    std::snprintf(time, sizeof time, " %02d:%02d:%02d", static_cast<int>(inDay / 3600),
                  static_cast<int>(inDay / 60 % 60), static_cast<int>(inDay % 60));
    return FormatSerialDate(static_cast<int32_t>(days) - DateDelta) + time;
}

void TDateTimeField::SetAsString(const std::string& Value) {
    const size_t start = Value.find_first_not_of(' ');
    if (start == std::string::npos) {
        Clear();
        return;
    }
    // The date ends at the first blank after the leading blanks; anything other than blanks after
    // it is read as the time.
    const size_t blank = Value.find(' ', start);
    double serial = StrToDateSerial(Value.substr(0, blank));
    if (blank != std::string::npos && Value.find_first_not_of(' ', blank) != std::string::npos) {
        int hour = 0, minute = 0, second = 0;
        char extra = 0;
        const std::string time = Value.substr(Value.find_first_not_of(' ', blank));
        // %c catches a trailing character: "10:30" gives 2 parts and "10:30:15" gives 3, but
        // "10:30:15x" gives 4 and is rejected. Missing seconds stay 0.
        const int parts = std::sscanf(time.c_str(), "%d:%d:%d%c", &hour, &minute, &second, &extra);
        if (parts < 2 || parts > 3 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
            second < 0 || second > 59)
            throw EConvertError("'" + Value + "' is not a valid date and time");
        // The time becomes a fraction of a day: 12:00:00 adds 0.5.
        serial += (hour * 3600 + minute * 60 + second) / 86400.0;
    }
    SetAsDateTime(serial);
}

// ---- TBlobField ----

std::string TBlobField::AsString() const {
    // Without a dataset or a read stream, the field reads as empty text.
    if (DataSet() == nullptr) return {};
    std::unique_ptr<TStream> stream =
        DataSet()->CreateBlobStream(const_cast<TBlobField&>(*this), TBlobStreamMode::bmRead);
    if (!stream) return {};
    // Sized from the stream's length, with a negative size counted as 0, then trimmed to the bytes
    // Read returned.
    std::string text(static_cast<size_t>(std::max(0, stream->Size())), '\0');
    const int32_t read =
        text.empty() ? 0 : stream->Read(text.data(), static_cast<int32_t>(text.size()));
    text.resize(static_cast<size_t>(std::max(0, read)));
    return text;
}

void TBlobField::SetAsString(const std::string& Value) {
    if (DataSet() == nullptr) DatabaseErrorFmt("Field '%s' has no dataset", FieldName);
    std::unique_ptr<TStream> stream = DataSet()->CreateBlobStream(*this, TBlobStreamMode::bmWrite);
    if (!stream) DatabaseErrorFmt("Field '%s' cannot be modified", DisplayLabel());
    // For an empty Value the stream is only opened; nothing is written.
    if (!Value.empty()) stream->Write(Value.data(), static_cast<int32_t>(Value.size()));
}

// ---- factory ----

std::unique_ptr<TField> CreateField(TFieldType DataType, int32_t Size) {
    // Maps each kind to its class; ftSmallint gets TSmallintField, so its 2-byte size and range
    // check apply, and ftUnknown yields nullptr.
    switch (DataType) {
    case TFieldType::ftString:
        return std::make_unique<TStringField>(Size);
    case TFieldType::ftSmallint:
        return std::make_unique<TSmallintField>();
    case TFieldType::ftInteger:
        return std::make_unique<TIntegerField>();
    case TFieldType::ftFloat:
        return std::make_unique<TFloatField>();
    case TFieldType::ftBoolean:
        return std::make_unique<TBooleanField>();
    case TFieldType::ftDate:
        return std::make_unique<TDateField>();
    case TFieldType::ftDateTime:
        return std::make_unique<TDateTimeField>();
    case TFieldType::ftMemo:
        return std::make_unique<TMemoField>();
    case TFieldType::ftBlob:
        return std::make_unique<TBlobField>();
    case TFieldType::ftUnknown:
        break;
    }
    return nullptr;
}

} // namespace tarnis
