/*
 * Converts between Windows-1252 bytes and QString by way of UTF-8, using the code page helpers
 * DecodeToUtf8 and EncodeFromUtf8.
 */
#include "platform/ui/ansi_text.h"

#include "platform/code_page.h"

namespace tarnis {

QString FromAnsi(std::string_view Text) {
    const std::string utf8 = DecodeToUtf8(Text, TCodePage::CP1252);
    // The explicit length keeps embedded zero bytes and needs no terminator.
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string ToAnsi(const QString& Text) {
    const QByteArray utf8 = Text.toUtf8();
    std::string bytes;
    // QString::toUtf8 always yields valid UTF-8 (lone surrogates become U+FFFD).
    const bool valid =
        EncodeFromUtf8(std::string_view(utf8.constData(), utf8.size()), TCodePage::CP1252, bytes);
    Q_ASSERT(valid);
    (void)valid;
    return bytes;
}

} // namespace tarnis
