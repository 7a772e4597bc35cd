// The one place where the engine's text meets Qt's: the engine and the datasets
// work on ANSI text (Windows-1252 bytes in std::string), the widgets on QString.
#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace tarnis {

// Windows-1252 bytes as Unicode text.
QString FromAnsi(std::string_view Text);
// Unicode text as Windows-1252 bytes; characters the code page lacks become "?".
std::string ToAnsi(const QString& Text);

} // namespace tarnis
