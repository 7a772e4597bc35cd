// Field objects: one per column of an open dataset, the way a program and the
// data-aware controls read and write the values of the active record.
//
// A field never holds a value itself. Reading asks the dataset to copy the field's
// value out of the record buffer of the dataset's state (TDataSet::GetFieldData,
// which answers false for no value, "null"); writing hands the dataset a value to
// store into that buffer (TDataSet::SetFieldData, which validates it through the
// field's OnValidate first). The value's bytes per kind are those of TFieldType
// (field_defs.h). Memo and binary fields travel through a blob stream instead.
//
// A field is a data field (a column of the dataset's records, FieldNo >= 1) or a
// calculated field (FieldNo < 1, a value that OnCalcFields computes per record and
// the dataset keeps in the calculated-field area of its record buffers at Offset).
//
// Text conversions use FormatSettings (platform/format_settings.h): dates in the
// short date pattern, numbers with the locale's decimal separator. A text that is
// no value of the field's kind raises EDatabaseError (or the locale's EConvertError).
#pragma once

#include "platform/db/field_defs.h"
#include "platform/db/stream.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tarnis {

class TDataSet;
class TField;

enum class TFieldKind { fkData, fkCalculated };

using TFieldNotifyEvent = std::function<void(TField&)>;

class TField {
public:
    virtual ~TField() = default;
    TField(const TField&) = delete;
    TField& operator=(const TField&) = delete;

    TDataSet* DataSet() const { return dataSet_; }
    TFieldType DataType() const { return dataType_; }
    int32_t Size() const { return size_; }
    // Bytes of the value exchanged with the dataset.
    int32_t DataSize() const { return FieldDataSize(dataType_, size_); }
    // The dataset's number of the column; below 1 for a calculated field.
    int32_t FieldNo() const { return fieldNo_; }
    // Calculated fields: where the value lies in the calculated-field area.
    int32_t Offset() const { return offset_; }
    bool Calculated() const { return FieldKind == TFieldKind::fkCalculated; }

    std::string FieldName;
    TFieldKind FieldKind = TFieldKind::fkData;
    bool Visible = true;
    bool ReadOnly = false;
    bool Required = false;
    // Text of the field converted between the data's code page and the program's
    // (the dataset's Translate) on every read and write.
    bool Transliterate = false;
    TFieldNotifyEvent OnValidate; // before a new value is stored
    TFieldNotifyEvent OnChange;   // after a new value was stored

    // The column title; the field name unless set.
    std::string DisplayLabel() const { return displayLabel_.empty() ? FieldName : displayLabel_; }
    void SetDisplayLabel(const std::string& Label) { displayLabel_ = Label; }
    // Characters a control shows; a default by kind unless set.
    int32_t DisplayWidth() const { return displayWidth_ > 0 ? displayWidth_ : DefaultWidth(); }
    void SetDisplayWidth(int32_t Width) { displayWidth_ = Width; }

    bool IsNull() const;
    // Stores no value.
    void Clear();
    // The value as text; empty for no value.
    virtual std::string AsString() const = 0;
    // Empty text stores no value.
    virtual void SetAsString(const std::string& Value) = 0;
    virtual int32_t AsInteger() const;
    virtual void SetAsInteger(int32_t Value);
    virtual double AsFloat() const;
    virtual void SetAsFloat(double Value);
    virtual bool AsBoolean() const;
    virtual void SetAsBoolean(bool Value);
    // Day serial with the time as fraction: days since 30 December 1899.
    virtual double AsDateTime() const;
    virtual void SetAsDateTime(double Value);
    std::string DisplayText() const { return AsString(); }

    // For the dataset: the value into Buffer (DataSize bytes; may be null to ask
    // only whether there is a value). While OnValidate runs, the value being
    // validated.
    bool GetData(void* Buffer) const;
    // For the dataset: store Buffer (null = no value) through the dataset.
    void SetData(const void* Buffer);
    // Called by the dataset before it stores Buffer; runs OnValidate.
    void Validate(const void* Buffer);
    // Called by the dataset after the value changed; runs OnChange.
    void Change();

    // Binding to a dataset (the dataset's job when it adds or opens the field).
    void Bind(TDataSet* DataSet, int32_t FieldNo, int32_t Offset);

protected:
    TField(TFieldType DataType, int32_t Size) : dataType_(DataType), size_(Size) {}
    virtual int32_t DefaultWidth() const { return 10; }
    [[noreturn]] void AccessError(const char* TypeName) const;

private:
    TDataSet* dataSet_ = nullptr;
    TFieldType dataType_;
    int32_t size_;
    int32_t fieldNo_ = 0;
    int32_t offset_ = 0;
    std::string displayLabel_;
    int32_t displayWidth_ = 0;
    const void* validating_ = nullptr; // the value under validation
    bool inValidation_ = false;
};

class TStringField : public TField {
public:
    explicit TStringField(int32_t Size) : TField(TFieldType::ftString, Size) {
        Transliterate = true;
    }
    std::string AsString() const override;
    void SetAsString(const std::string& Value) override;
    int32_t AsInteger() const override;
    void SetAsInteger(int32_t Value) override;
    double AsFloat() const override;
    void SetAsFloat(double Value) override;
    bool AsBoolean() const override;
    void SetAsBoolean(bool Value) override;
    double AsDateTime() const override;

protected:
    int32_t DefaultWidth() const override { return Size(); }
};

// 32-bit and, as TSmallintField, 16-bit integers.
class TIntegerField : public TField {
public:
    TIntegerField() : TIntegerField(TFieldType::ftInteger) {}
    std::string AsString() const override;
    void SetAsString(const std::string& Value) override;
    int32_t AsInteger() const override;
    void SetAsInteger(int32_t Value) override;
    double AsFloat() const override { return AsInteger(); }
    void SetAsFloat(double Value) override;

protected:
    explicit TIntegerField(TFieldType DataType) : TField(DataType, 0) {}
    int32_t DefaultWidth() const override { return 11; }
};

class TSmallintField : public TIntegerField {
public:
    TSmallintField() : TIntegerField(TFieldType::ftSmallint) {}

protected:
    int32_t DefaultWidth() const override { return 6; }
};

class TFloatField : public TField {
public:
    TFloatField() : TField(TFieldType::ftFloat, 0) {}
    std::string AsString() const override;
    void SetAsString(const std::string& Value) override;
    int32_t AsInteger() const override;
    void SetAsInteger(int32_t Value) override { SetAsFloat(Value); }
    double AsFloat() const override;
    void SetAsFloat(double Value) override;
};

class TBooleanField : public TField {
public:
    TBooleanField() : TField(TFieldType::ftBoolean, 0) {}
    // "True" / "False"; empty for no value.
    std::string AsString() const override;
    // Text starting with T or Y (any case) is true, F or N false; empty is no value.
    void SetAsString(const std::string& Value) override;
    bool AsBoolean() const override;
    void SetAsBoolean(bool Value) override;

protected:
    int32_t DefaultWidth() const override { return 5; }
};

class TDateField : public TField {
public:
    TDateField() : TField(TFieldType::ftDate, 0) {}
    // The short date pattern of FormatSettings.
    std::string AsString() const override;
    void SetAsString(const std::string& Value) override;
    double AsDateTime() const override;
    void SetAsDateTime(double Value) override;
};

class TDateTimeField : public TField {
public:
    TDateTimeField() : TField(TFieldType::ftDateTime, 0) {}
    // The short date, then " hh:mm:ss".
    std::string AsString() const override;
    // A date in the short date pattern, optionally followed by "hh:mm" or "hh:mm:ss".
    void SetAsString(const std::string& Value) override;
    double AsDateTime() const override;
    void SetAsDateTime(double Value) override;

protected:
    int32_t DefaultWidth() const override { return 19; }
};

// Binary large objects, and as TMemoField texts: the whole value through a blob
// stream of the dataset (TDataSet::CreateBlobStream).
class TBlobField : public TField {
public:
    TBlobField() : TBlobField(TFieldType::ftBlob) {}
    std::string AsString() const override;
    void SetAsString(const std::string& Value) override;
    // Set when a stream wrote the field since the record was last fetched or posted.
    bool Modified = false;

protected:
    explicit TBlobField(TFieldType DataType) : TField(DataType, 0) {}
};

class TMemoField : public TBlobField {
public:
    TMemoField() : TBlobField(TFieldType::ftMemo) { Transliterate = true; }
};

// The field object for a definition's kind; nullptr for ftUnknown.
std::unique_ptr<TField> CreateField(TFieldType DataType, int32_t Size);

// Day counts of ftDate values: day 1 = 1 January of year 1; a day serial (days
// since 30 December 1899) is the count less DateDelta.
constexpr int32_t DateDelta = 693594;
constexpr double MillisecondsPerDay = 86400000.0;

} // namespace tarnis
