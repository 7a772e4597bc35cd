// Where the program's text crosses into Qt: the engine, the datasets and the
// program's own code keep text as 8-bit ANSI (Windows-1252) in std::string; Qt's
// widgets hold Unicode. These two conversions are the only crossing.
#pragma once

#include "platform/code_page.h"

#include <QString>

#include <string>
#include <string_view>

namespace tarnis {

// ANSI bytes as Unicode text.
inline QString FromAnsi(std::string_view Text) {
    return QString::fromStdString(DecodeToUtf8(Text, TCodePage::CP1252));
}

// Unicode text as ANSI bytes; characters Windows-1252 lacks become "?".
inline std::string ToAnsi(const QString& Text) {
    std::string bytes;
    EncodeFromUtf8(Text.toStdString(), TCodePage::CP1252, bytes);
    return bytes;
}

} // namespace tarnis
