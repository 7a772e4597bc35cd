// How a stored field reads as a typed value: the one place that decides, from the
// field's type letter, its width and the table's version, what kind of value a field
// holds and when it holds none. The tool's listings and the dataset read fields
// through it and keep only their presentation.
//
//   kind       type letters                             value (TtvVariant kind)        no value
//   when Text       C; I, T, Y unless binary; any letter     vkText: the stored characters  never
//   (a blank
//              without a reading of its own             without trailing blanks        text is "")
//   Number     N, F; binary I, Y, B                     vkNumber (GetNumberN)          N, F all
//   blanks DateTime   binary T                                 vkNumber: milliseconds since   never
//                                                       1 January of year 1
//   Date       D                                        vkDate: the day number         the text is
//   not
//                                                                                      eight digits
//                                                                                      of a
//                                                                                      calendar
//                                                                                      date
//   Logical    L                                        vkLogical                      the first
//   character
//                                                                                      is neither
//                                                                                      in
//                                                                                      TrueLetters
//                                                                                      nor in
//                                                                                      FalseLetters
//   Memo       M, G; B unless binary                    vkNumber: the block number in  no block (0
//   or
//                                                       the memo file                  below)
//
// "Binary" is TVO_dBaseFld::IsBinaryField: a version 0x30 (Visual FoxPro) table whose
// I, M, G field is 4 bytes wide or whose B, T, Y field is 8 bytes wide. A binary M or
// G field is still a memo: its 4 bytes hold the block number.
#pragma once

#include "engine/base/values.h"
#include "engine/table/dbf_fields.h"

#include <cstdint>

namespace tarnis {

enum class TFieldValueKind : uint8_t { Text, Number, DateTime, Date, Logical, Memo };

// The kind of field No of Table; Text for a number out of range.
TFieldValueKind FieldKindOf(TVO_dBaseFld& Table, int32_t No);

// Field No of Table's current record as its kind's value (table above); Value's
// Kind is vkNone when the field holds no value. Value's buffer is reused, so one
// value serves a whole scan.
void ReadFieldValue(TVO_dBaseFld& Table, int32_t No, TtvVariant& Value);

} // namespace tarnis
