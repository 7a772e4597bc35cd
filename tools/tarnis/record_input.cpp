/*
 * Turns values from JSON lines, CSV cells or arguments into the contents of the table's current
 * record image. Field names are resolved to numbers and cached. Text is encoded from UTF-8 into
 * the code page and refused when a character is missing, while numbers and logicals are checked by
 * field kind. Put walks one record's values and refuses repeats; PutValue sends memo fields to a
 * held list and every other field through PutOne to the engine's putters. WriteMemos writes the
 * held texts later, and every refusal throws through InputPlace::Refuse with its line prefix.
 */
#include "tools/tarnis/record_input.h"

#include "engine/base/errors.h"
#include "engine/table/field_value.h"
#include "engine/table/language_driver.h"
#include "platform/format_settings.h"
#include "tools/tarnis/field_view.h"

#include <algorithm>

namespace tarnis::tool {

namespace {

// The first character of valid UTF-8 text that the code page lacks (empty when
// none), given the text's encoding: each character gave one byte, and one the page
// lacks gave a "?" that the character was not.
std::string MissingCharacter(const std::string& utf8, const std::string& bytes) {
    // When the encoded bytes hold no "?", nothing was replaced, so the character walk is skipped.
    if (bytes.find('?') == std::string::npos) return {};
    size_t i = 0;
    for (const char byte : bytes) {
        size_t n = 1;
        // n covers the lead byte at i plus its continuation bytes (10xxxxxx), which pairs each
        // encoded byte with the whole source character it came from. For text "a" followed by a
        // three-byte character the page lacks, giving bytes "a?", the second byte pairs with
        // utf8[1..3], and that character is returned.
        while (i + n < utf8.size() && (utf8[i + n] & 0xC0) == 0x80)
            ++n;
        // A "?" byte that came from a literal "?" in the text is accepted; only one standing in
        // for another character is reported.
        if (byte == '?' && !(n == 1 && utf8[i] == '?')) return utf8.substr(i, n);
        i += n;
    }
    return {};
}

// A number given as a JSON number or as text.
double NumberOf(const JsonValue& value, const InputPlace& place, const std::string& field) {
    // JSON numbers pass through, and strings are parsed, so "12.5" is accepted from either source.
    // Any other kind is refused.
    if (value.Type == JsonValue::Kind::Number) return value.Number;
    if (value.Type != JsonValue::Kind::String) place.Refuse(field, "needs a number");
    double number = 0;
    if (!TryParseDecimal(value.Text, number))
        place.Refuse(field, "\"" + value.Text + "\" is not a number");
    return number;
}

} // namespace

const char* CodePageName(TCodePage page) {
    switch (page) {
    case TCodePage::CP850:
        return "850";
    case TCodePage::CP1252:
        return "1252";
    case TCodePage::CP437:
        return "437";
    case TCodePage::Latin1:
    default:
        return "latin1";
    }
}

std::string InputPlace::Prefix() const {
    return Line == 0 ? std::string() : "line " + std::to_string(Line) + ": ";
}

void InputPlace::Refuse(const std::string& Field, const std::string& Reason) const {
    throw std::runtime_error(Prefix() + "field " + Field + ": " + Reason);
}

JsonValue TextValue(std::string Text) {
    JsonValue value;
    // An empty cell leaves the value default-constructed, so it blanks the field the way a JSON
    // null does.
    if (!Text.empty()) {
        value.Type = JsonValue::Kind::String;
        value.Text = std::move(Text);
    }
    return value;
}

bool LogicalOf(const JsonValue& Value, const InputPlace& Place, const std::string& Field,
               const char* Needs) {
    if (Value.Type == JsonValue::Kind::Bool) return Value.Bool;
    // Words are accepted only from CSV cells and arguments. From JSON, the string "true" is
    // refused, because a real boolean is required.
    if (Place.Kind == InputPlace::Form::Text && Value.Type == JsonValue::Kind::String) {
        std::string word = Value.Text;
        std::transform(word.begin(), word.end(), word.begin(), [](char c) {
            // Lower-cases ASCII letters only, so "TRUE" and ".T." match; other bytes are left
            // unchanged.
            return static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
        });
        if (word == "true" || word == "t" || word == ".t.") return true;
        if (word == "false" || word == "f" || word == ".f.") return false;
    }
    // Refuse is [[noreturn]] and always throws, so no return value is needed after it.
    Place.Refuse(Field, Needs);
}

TCodePage TextCodePage(std::optional<TCodePage> Given, const TVO_dBaseDBF& Table) {
    if (Given) return *Given;
    // The language driver byte in the table header picks the page; a byte with no known page falls
    // back to 850.
    return CodePageOfLanguageDriver(Table.Header[LanguageDriverOffset]).value_or(TCodePage::CP850);
}

int32_t RecordInput::FieldOf(const std::string& Name, const InputPlace& Place) const {
    // The cache is keyed by the name exactly as given, so each name is encoded and looked up in
    // the table only once per RecordInput.
    for (const auto& [name, no] : known_)
        if (name == Name) return no;
    std::string fieldName;
    if (!EncodeFromUtf8(Name, page_, fieldName))
        throw std::runtime_error(Place.Prefix() + "field name is not valid UTF-8");
    const int32_t no = table_.FieldNumber(fieldName);
    // FieldNumber's 0 marks a missing field. Only names that are found reach the cache below.
    if (no == 0) Place.Refuse(Name, "no such field");
    known_.emplace_back(Name, no);
    return no;
}

// The text in the bytes of the code page. The encoder puts "?" for a character the
// page lacks: such a text is refused rather than stored changed.
const std::string& RecordInput::Encoded(const JsonValue& Value, const std::string& Name,
                                        const InputPlace& Place) {
    if (Value.Type != JsonValue::Kind::String) Place.Refuse(Name, "needs a string");
    if (!EncodeFromUtf8(Value.Text, page_, encoded_)) Place.Refuse(Name, "is not valid UTF-8");
    // encoded_ is reused, so the returned reference is overwritten by the next call. PutValue
    // copies it into memos_, and PutOne hands it straight to the engine.
    if (const std::string missing = MissingCharacter(Value.Text, encoded_); !missing.empty())
        Place.Refuse(Name, "\"" + missing + "\" is not in code page " + CodePageName(page_));
    return encoded_;
}

void RecordInput::Put(const std::vector<NamedValue>& Values, const InputPlace& Place) {
    // Clearing first drops any memos and fields that an earlier, refused record left behind, so
    // they never go out with this record.
    memos_.clear();
    given_.clear();
    for (const auto& [name, value] : Values) {
        const int32_t no = FieldOf(name, Place);
        // The repeat test compares field numbers, not names, so two spellings that resolve to the
        // same field are also refused.
        if (std::find(given_.begin(), given_.end(), no) != given_.end())
            Place.Refuse(name, "given twice");
        given_.push_back(no);
        PutValue(no, name, value, Place);
    }
}

void RecordInput::PutValue(int32_t No, const std::string& Name, const JsonValue& Value,
                           const InputPlace& Place) {
    if (FieldKindOf(table_, No) == TFieldValueKind::Memo) {
        // A null memo is held as empty text, which WriteMemos turns into "no memo", just as a JSON
        // "" is.
        memos_.emplace_back(No, Value.Type == JsonValue::Kind::Null ? std::string()
                                                                    : Encoded(Value, Name, Place));
        return;
    }
    PutOne(No, Name, Value, Place);
}

// The engine's putters refuse what the field cannot hold; their message becomes the
// value's.
void RecordInput::PutOne(int32_t No, const std::string& Name, const JsonValue& Value,
                         const InputPlace& Place) {
    try {
        if (Value.Type == JsonValue::Kind::Null) {
            // A null blanks a non-binary field with raw empty text; a binary field keeps its
            // bytes.
            if (!table_.IsBinaryField(No)) table_.PutRawN(No, "");
            return;
        }
        switch (FieldKindOf(table_, No)) {
        case TFieldValueKind::Number:
        case TFieldValueKind::DateTime:
            table_.PutNumberN(No, NumberOf(Value, Place, Name));
            return;
        case TFieldValueKind::Logical:
            // From text, a value equal to UnknownLogical is stored raw as the never-given mark,
            // without going through LogicalOf.
            if (Place.Kind == InputPlace::Form::Text && Value.Text == UnknownLogical) {
                table_.PutRawN(No, UnknownLogical);
                return;
            }
            table_.PutLogicalN(No, LogicalOf(Value, Place, Name, "needs true, false or null"));
            return;
        default: // dates as yyyymmdd (or the locale's form), texts as they are
            table_.PutTextN(No, Encoded(Value, Name, Place));
            return;
        }
    } catch (const ETarnisError& e) {
        Place.Refuse(Name, e.what());
    } catch (const EConvertError& e) {
        Place.Refuse(Name, e.what());
    }
}

void RecordInput::WriteMemos() {
    WriteMemos(memos_);
    memos_.clear();
}

void RecordInput::WriteMemos(const HeldMemos& Memos) {
    for (const auto& [no, text] : Memos) {
        if (text.empty()) {
            // No memo: the block number 0 of a binary field, blanks in a text one.
            if (table_.IsBinaryField(no))
                table_.PutNumberN(no, 0);
            else
                table_.PutRawN(no, "");
            continue;
        }
        int32_t length = static_cast<int32_t>(text.size());
        // Writes the text into the memo file and points the field at it.
        table_.WriteMemoN(no, reinterpret_cast<const uint8_t*>(text.data()), length);
    }
}

} // namespace tarnis::tool
