// Values the tarnis tool stores into records: JSON members (import), CSV cells
// (import --csv) and FIELD=VALUE arguments (replace) all go through the same checks,
// so that a value is refused with the same reason whatever its source.
//
// A value the field cannot hold as given -- a date the calendar lacks, a text longer
// than the field or with a character the code page lacks or a zero byte, a number
// that is not one or does not fit, an unknown or repeated field -- is refused with
// "<where>field NAME: reason" (where = "line N: " for a file, empty for arguments),
// and the field is left as it was. Text arrives as UTF-8 and is stored in the bytes
// of the code page.
//
//   field kind        JSON value                  text (CSV cell, argument)
//   Text, Date        string; null = blank        the text; empty = blank
//   Number, DateTime  number or string            a number, "." or the locale's
//                                                 decimal separator; empty = blank
//   Logical           true, false; null = blank   true/false, T/F, .T./.F. (any
//                                                 case); empty = blank; "?" = the
//                                                 mark of a value never given
//   Memo              string; null or "" = none   the text; empty = none
#pragma once

#include "engine/handler/table_handler.h"
#include "platform/code_page.h"
#include "tools/tarnis/json_line.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnis::tool {

// Where a value comes from, for the messages that refuse it and for how logical
// values are written.
struct InputPlace {
    enum class Form { Json, Text } Kind = Form::Json;
    size_t Line = 0; // 0: not from a file (no "line N: " in messages)

    std::string Prefix() const;
    [[noreturn]] void Refuse(const std::string& Field, const std::string& Reason) const;
};

// A value given for a field by its name (UTF-8 as given).
struct NamedValue {
    std::string Name;
    JsonValue Value;
};

// The value of a CSV cell or an argument: empty text is null (a blank field).
JsonValue TextValue(std::string Text);

// true/false of a logical given as text or JSON; refused otherwise.
bool LogicalOf(const JsonValue& Value, const InputPlace& Place, const std::string& Field,
               const char* Needs);

// "850", "1252", "437" or "latin1".
const char* CodePageName(TCodePage page);

// The code page of the table's text: Given (--codepage) when there is one, else the
// page the table's header marks, else 850.
TCodePage TextCodePage(std::optional<TCodePage> Given, const TVO_dBaseDBF& Table);

// Stores values into the current record image of a table. Memo texts are held back
// by Put and written by WriteMemos, so that a record refused on any field leaves the
// memo file as it was.
class RecordInput {
public:
    // Memo texts held back for a record: field number and the text in the code page.
    using HeldMemos = std::vector<std::pair<int32_t, std::string>>;

    RecordInput(TVO_dBHandler& Table, TCodePage Page) : table_(Table), page_(Page) {}

    // The field's number; refuses a name the table lacks.
    int32_t FieldOf(const std::string& Name, const InputPlace& Place) const;
    // Checks and stores each value in the record image (memos held back); refuses a
    // field given twice.
    void Put(const std::vector<NamedValue>& Values, const InputPlace& Place);
    // One value for field No (FieldOf of Name), memos held back; for callers that
    // resolve their names once (CSV columns) and drop the memos of the last Put.
    void PutValue(int32_t No, const std::string& Name, const JsonValue& Value,
                  const InputPlace& Place);
    // The memos held back since the last Put or WriteMemos, taken away.
    HeldMemos TakeMemos() { return std::move(memos_); }
    // Writes the held-back memos (or Memos) and points their fields at them; an
    // empty text leaves the field without a memo.
    void WriteMemos();
    void WriteMemos(const HeldMemos& Memos);

private:
    void PutOne(int32_t No, const std::string& Name, const JsonValue& Value,
                const InputPlace& Place);
    // The text in the code page, in encoded_ (valid until the next call).
    const std::string& Encoded(const JsonValue& Value, const std::string& Name,
                               const InputPlace& Place);

    TVO_dBHandler& table_;
    TCodePage page_;
    HeldMemos memos_;
    std::string encoded_;
    std::vector<int32_t> given_; // fields given in the record being put
    // Names already resolved by FieldOf and their fields: the same names come back
    // in every line of a file.
    mutable std::vector<std::pair<std::string, int32_t>> known_;
};

} // namespace tarnis::tool
