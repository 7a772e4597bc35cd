// How the tarnis tool shows field values: as JSON members (one record per line), as
// CSV cells, and as text for people. What a field holds and when it holds none is the engine's
// reading (engine/table/field_value.h); this file only presents it, with the stored
// bytes decoded to UTF-8 under the chosen code page.
//
// JSON by kind:   Text              string of the stored characters without trailing blanks
//                 Number, DateTime  number; null when the field holds none
//                 Date              "yyyymmdd"; null when the field holds no date
//                 Logical           true / false; null when neither a true nor a false letter
//                 Memo              the memo text; "" when the record has none
#pragma once

#include "engine/table/dbf_fields.h"
#include "platform/code_page.h"

#include <optional>
#include <string>
#include <string_view>

namespace tarnis::tool {

// The stored mark of a logical never given a value (dBase III writes it in new
// records); it reads as no value.
constexpr std::string_view UnknownLogical = "?";

// A JSON string literal of UTF-8 text (control characters escaped).
std::string JsonString(std::string_view utf8);
// Shortest text that reads back as the same double.
std::string NumberText(double value);
// The bytes of the memo behind field No of the current record ("" when none).
std::string MemoBytes(TVO_dBaseFld& Table, int32_t No);

// The value as text (a CSV cell): as its JSON form above without the quotes of a
// string; none where JSON has null.
std::optional<std::string> FieldText(TVO_dBaseFld& Table, int32_t No, TCodePage Page);
std::string FieldJson(TVO_dBaseFld& Table, int32_t No, TCodePage Page);
// The CSV cell: FieldText, or "" when none -- but a logical that holds "?" (the
// mark of a value never given, as dBase writes it) is "?", so that it goes back in
// as it was.
std::string FieldCell(TVO_dBaseFld& Table, int32_t No, TCodePage Page);
// One line: memo texts are cut at their first line break.
std::string FieldDisplay(TVO_dBaseFld& Table, int32_t No, TCodePage Page);

} // namespace tarnis::tool
