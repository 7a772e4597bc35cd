// The handler, its compiler, the registries and the base link. The node classes are
// in expression_nodes.cpp, the built-in functions in builtin_functions.cpp.
//
// Compiling runs in three steps over the text:
//   1. the character pass cuts the text into lexemes: blanks, runs of ordinary
//      characters (tokens), operators with their codes, brackets, commas and
//      literals;
//   2. the token pass turns the lexemes of one piece of text into a flat list of
//      nodes; a group or a function argument is a piece of its own, compiled by
//      the same pass one level deeper;
//   3. joining takes the operators level by level, leftmost first, and attaches
//      their neighbours as operands until one tree is left.
#include "engine/expr/expression.h"

#include "engine/base/dates.h"
#include "platform/code_page.h"
#include "platform/format_settings.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace tarnis {

// Every compile and evaluation error goes out through here as ETarnisExpression. Callers such as
// NoFunction rely on it never returning.
void RaiseExpression(const std::string& Message) {
    throw ETarnisExpression(Message);
}

// ---------------------------------------------------------------------------
// TtvExpBuffer
// ---------------------------------------------------------------------------

void TtvExpBuffer::SetNumber(double Value) {
    // The buffer becomes exactly the 8 raw bytes of the double. NumberWidth of such a buffer is
    // therefore 0, because it is shorter than 12 bytes.
    Bytes.assign(reinterpret_cast<const char*>(&Value), 8);
}

// Bytes 0..7 hold the double and bytes 8..11 the width, in host byte order. AsNumber still reads
// the first 8 bytes, and NumberWidth reads the width back.
void TtvExpBuffer::SetNumber(double Value, int32_t Width) {
    // One assignment: a numeric field is read once per record of a scan.
    char bytes[12];
    std::memcpy(bytes, &Value, 8);
    std::memcpy(bytes + 8, &Width, 4);
    Bytes.assign(bytes, sizeof bytes);
}

void TtvExpBuffer::SetBytes(const void* Source, size_t Count) {
    // The bytes are copied as they stand, zeros included. AsText later stops at the first zero.
    Bytes.assign(static_cast<const char*>(Source), Count);
}

std::string_view TtvExpBuffer::AsText() const {
    // Text ends at the first zero byte, or at the end when there is none: bytes "AB\0C" read as
    // "AB". The view points into Bytes and lasts only until the buffer changes.
    const void* zero = std::memchr(Bytes.data(), 0, Bytes.size());
    const size_t length = zero == nullptr
                              ? Bytes.size()
                              : static_cast<size_t>(static_cast<const char*>(zero) - Bytes.data());
    return {Bytes.data(), length};
}

double TtvExpBuffer::AsNumber() const {
    // A buffer shorter than 8 bytes is read with its missing bytes as zero, so an empty buffer
    // gives 0.0. Copying through memcpy avoids alignment and aliasing trouble.
    unsigned char raw[8] = {};
    std::memcpy(raw, Bytes.data(), std::min<size_t>(Bytes.size(), 8));
    double value = 0;
    std::memcpy(&value, raw, 8);
    return value;
}

int32_t TtvExpBuffer::NumberWidth() const {
    // Only the 12-byte form written by SetNumber(Value, Width) carries a width.
    if (Bytes.size() < 12) return 0;
    int32_t width = 0;
    std::memcpy(&width, Bytes.data() + 8, 4);
    return width;
}

std::string& TtvExpBuffer::TextBytes() {
    // Cuts the buffer at its first zero byte, so the returned string equals AsText and can be
    // edited in place. Anything behind that zero, such as a stored width, is dropped.
    Bytes.resize(AsText().size());
    return Bytes;
}

void TtvExpBuffer::ReplaceNumber(double Value) {
    // Only the first 8 bytes are overwritten, so a width stored behind them stays. A shorter
    // buffer is first padded with zeros up to 8 bytes.
    if (Bytes.size() < 8) Bytes.resize(8, '\0');
    std::memcpy(Bytes.data(), &Value, 8);
}

// ---------------------------------------------------------------------------
// Functions, field variables and their registries
// ---------------------------------------------------------------------------

std::string TtvUserDefFunction::FunctionName() const {
    // An empty name. TtvUDFPadMain keeps this one because it does not override it.
    return {};
}

bool TtvUserDefFunction::Execute(TtvExpFunction& /*Node*/, TtvExpBuffer& /*Buffer*/,
                                 uint8_t& /*Type*/) {
    // The base function produces no value and reports false.
    return false;
}

// Names are kept ANSI upper-cased because the compiler upper-cases tokens before FindFieldVar
// compares them byte for byte. A name given here in mixed case still matches.
TtvUserDefFieldVar::TtvUserDefFieldVar(std::string_view Name) : FFieldName(AnsiUpperCase(Name)) {
}

std::string TtvUserDefFieldVar::FieldName() const {
    return FFieldName;
}

int32_t TtvUserDefFieldVar::SourceId() const {
    return 16;
}

bool TtvUserDefFieldVar::FetchValue(TtvExpBuffer& /*Buffer*/, uint8_t& /*Type*/) {
    // By default a variable yields no value.
    return false;
}

// By default there are no stored date digits.
bool TtvUserDefFieldVar::FetchStoredDate(std::string_view& /*Digits*/) {
    return false;
}

namespace {

template <typename T>
bool AddOwned(std::vector<std::unique_ptr<T>>& List, std::unique_ptr<T> Item) {
    // A null item is refused. On an allocation failure the registry does not take the item; it is
    // destroyed with Item and false comes back instead of an exception.
    if (!Item) return false;
    try {
        List.push_back(std::move(Item));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

template <typename T> T* ItemAt(const std::vector<std::unique_ptr<T>>& List, int32_t Index) {
    // A negative or too large index gives nullptr instead of raising.
    if (Index < 0 || static_cast<size_t>(Index) >= List.size()) return nullptr;
    return List[static_cast<size_t>(Index)].get();
}

} // namespace

bool TtvFunctionReg::Add(std::unique_ptr<TtvUserDefFunction> Item) {
    return AddOwned(List, std::move(Item));
}

TtvUserDefFunction* TtvFunctionReg::Items(int32_t Index) const {
    return ItemAt(List, Index);
}

std::string TtvFunctionReg::FunctionName(int32_t Index) const {
    const TtvUserDefFunction* item = Items(Index);
    // A bad index gives "", the same as a function whose name is empty.
    return item == nullptr ? std::string() : item->FunctionName();
}

TtvUserDefFunction* TtvFunctionReg::Find(std::string_view Name) const {
    // The search is linear in registration order with exact comparison, so of two items with one
    // name only the first is ever found.
    for (const auto& item : List)
        if (item->FunctionName() == Name) return item.get();
    return nullptr;
}

bool TtvFieldVarReg::Add(std::unique_ptr<TtvUserDefFieldVar> Item) {
    return AddOwned(List, std::move(Item));
}

TtvUserDefFieldVar* TtvFieldVarReg::Items(int32_t Index) const {
    return ItemAt(List, Index);
}

std::string TtvFieldVarReg::FieldName(int32_t Index) const {
    const TtvUserDefFieldVar* item = Items(Index);
    return item == nullptr ? std::string() : item->FieldName();
}

TtvUserDefFieldVar* TtvFieldVarReg::Find(std::string_view Name) const {
    // The search is exact and in registration order, like the function registry; names were
    // upper-cased at construction.
    for (const auto& item : List)
        if (item->FieldName() == Name) return item.get();
    return nullptr;
}

// ---------------------------------------------------------------------------
// TtvExpUserLink
// ---------------------------------------------------------------------------

TtvUserDefFunction* TtvExpUserLink::FindFunction(std::string_view Name) {
    // The default looks only at the link's own functions. The compiler asks the built-ins before
    // this.
    return Functions.Find(Name);
}

TtvUserDefFieldVar* TtvExpUserLink::FindFieldVar(std::string_view Name) {
    return FieldVars.Find(Name);
}

TtvUserDefFunction* TtvExpUserLink::NoFunction(std::string_view Name) {
    // The compiler calls this only after the built-ins and FindFunction have failed. An override
    // may return a function to claim the name, and a null return leads to the same error message.
    RaiseExpression("There is no function for " + std::string(Name));
}

const TCaseRules& TtvExpUserLink::CaseRules() const {
    // The default follows the Windows-1252 rules, the same ones a handler without a link uses.
    return CaseRulesOf(TCodePage::CP1252);
}

bool TtvExpUserLink::AddFunction(std::unique_ptr<TtvUserDefFunction> Function) {
    // The link takes ownership; false comes back for a null function or an allocation failure.
    return Functions.Add(std::move(Function));
}

bool TtvExpUserLink::AddFieldVar(std::unique_ptr<TtvUserDefFieldVar> FieldVar) {
    return FieldVars.Add(std::move(FieldVar));
}

// ---------------------------------------------------------------------------
// The compiler
// ---------------------------------------------------------------------------

namespace {

enum class TLexKind : uint8_t {
    Blank,
    Token,
    Operator,
    Open,
    Close,
    Comma,
    TextLiteral,
    DateLiteral
};

// OpCode matters only for an Operator. The character pass may later replace it with the code of a
// two-character operator.
struct TLexeme {
    TLexKind Kind;
    uint8_t OpCode = 0;
    std::string Text; // the characters of a token or a literal
};

// 0 means "not an operator" to the character pass, which tests the result against 0.
uint8_t SingleOperatorCode(char c) {
    switch (c) {
    case '+':
        return opPlus;
    case '-':
        return opMinus;
    case '*':
        return opMultiply;
    case '/':
        return opDivide;
    case '^':
        return opPower;
    case '#':
        return opNotEqual;
    case '!':
        return opNot;
    case '<':
        return opLess;
    case '>':
        return opGreater;
    case '=':
        return opEqual;
    default:
        return 0;
    }
}

// The code of the two-character operator that `previous` and `c` form, 0 for none.
uint8_t PairOperatorCode(char previous, char c) {
    // For example, "<" then ">" gives opNotEqual, "=" then "<" gives opLessEqual, and "**" gives
    // opPower.
    switch (previous) {
    case '*':
        return c == '*' ? opPower : 0;
    case '<':
        return c == '=' ? opLessEqual : c == '>' ? opNotEqual : 0;
    case '>':
        return c == '=' ? opGreaterEqual : 0;
    case '=':
        return c == '<' ? opLessEqual : c == '>' ? opGreaterEqual : c == '=' ? opExactEqual : 0;
    case '!':
        return c == '=' ? opNotEqual : 0;
    default:
        return 0;
    }
}

// The character pass.
std::vector<TLexeme> CharacterPass(std::string_view s) {
    std::vector<TLexeme> out;
    // The last lexeme is a token that the next ordinary character extends.
    bool tokenOpen = false;
    // The last lexeme is an operator of one character, written just before; the
    // character before it, when it was a token character, and whether it was.
    char pendingOperator = 0;
    bool tokenOpenBeforeOperator = false;

    // tokenOpen guarantees that the last lexeme is a non-empty token, so token.front() is valid.
    // As an example, ".AND." becomes the token ".AND" followed by a Blank.
    const auto addTokenChar = [&](char c) {
        if (tokenOpen) {
            std::string& token = out.back().Text;
            // A token that begins with "." ends at its next "."; that "." separates.
            if (c == '.' && token.front() == '.') {
                out.push_back({TLexKind::Blank, 0, {}});
                tokenOpen = false;
                return;
            }
            token.push_back(c);
        } else {
            out.push_back({TLexKind::Token, 0, std::string(1, c)});
            tokenOpen = true;
        }
    };

    size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        // The pending operator lives for one character only: it is captured and then cleared. Only
        // two adjacent characters form a pair, so "< =" stays two operators.
        const char previousOperator = pendingOperator;
        const bool tokenWasOpen = tokenOpenBeforeOperator;
        pendingOperator = 0;
        tokenOpenBeforeOperator = false;

        // Quotes and apostrophes give text literals, as do [..]; {..} gives a date literal. A
        // literal ends at the next closing character with no escape, and an unclosed one runs to
        // the end: "'ab" gives the text "ab". A literal also ends any open token.
        if (c == '"' || c == '\'' || c == '[' || c == '{') {
            const char close = c == '[' ? ']' : c == '{' ? '}' : c;
            const size_t end = s.find(close, i + 1);
            const size_t stop = end == std::string_view::npos ? s.size() : end;
            out.push_back({c == '{' ? TLexKind::DateLiteral : TLexKind::TextLiteral, 0,
                           std::string(s.substr(i + 1, stop - i - 1))});
            tokenOpen = false;
            i = end == std::string_view::npos ? s.size() : end + 1;
            continue;
        }
        ++i;
        // Blanks, commas and brackets each end the open token.
        if (c == ' ' || c == ',' || c == '(' || c == ')') {
            out.push_back({c == ' '   ? TLexKind::Blank
                           : c == ',' ? TLexKind::Comma
                           : c == '(' ? TLexKind::Open
                                      : TLexKind::Close,
                           0,
                           {}});
            tokenOpen = false;
            continue;
        }
        // The "-" lexeme pushed for the previous character is removed and the token state from
        // before it is restored. "A->B" thus becomes the token "A.B", and "->B" becomes ".B".
        if (previousOperator == '-' && c == '>') {
            // "->" between a table name and a field name reads as ".".
            out.pop_back();
            tokenOpen = tokenWasOpen;
            addTokenChar('.');
            continue;
        }
        // The previous one-character operator takes the pair's code. pendingOperator stays
        // cleared, so "<>=" reads as opNotEqual followed by a new "=".
        if (const uint8_t pair = PairOperatorCode(previousOperator, c); pair != 0) {
            out.back().OpCode = pair;
            continue;
        }
        if (const uint8_t code = SingleOperatorCode(c); code != 0) {
            out.push_back({TLexKind::Operator, code, {}});
            // Remembering whether a token was open lets a following ">" of "->" reopen that token.
            tokenOpenBeforeOperator = tokenOpen;
            tokenOpen = false;
            pendingOperator = c;
            continue;
        }
        // Everything else extends or starts a token: letters, digits, ".", "$" and bytes over 127.
        // "1.5" stays one token because it does not begin with ".".
        addTokenChar(c);
    }
    return out;
}

// Keywords: the name upper-cased, one leading and one trailing "." removed, when it
// has at least two characters.
enum class TKeyword { None, True, False, Operator, Reserved };

TKeyword FindKeyword(std::string_view name, uint8_t& opCode) {
    // A single character is never a keyword, so "T" is a name, while ".T" and "T." both read as
    // true. Tokens arrive already upper-cased.
    if (name.size() < 2) return TKeyword::None;
    if (name.front() == '.') name.remove_prefix(1);
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (name == "T" || name == "TRUE") return TKeyword::True;
    if (name == "F" || name == "FALSE") return TKeyword::False;
    static constexpr std::pair<std::string_view, uint8_t> operators[] = {
        {"EQ", opEqual},   {"LE", opLessEqual}, {"LT", opLess}, {"GE", opGreaterEqual},
        {"GT", opGreater}, {"AND", opAnd},      {"OR", opOr},   {"NOT", opNot},
    };
    for (const auto& [word, code] : operators) {
        if (name == word) {
            opCode = code;
            return TKeyword::Operator;
        }
    }
    // LIKE and POS are recognised only so that they can be rejected.
    if (name == "LIKE" || name == "POS") return TKeyword::Reserved;
    return TKeyword::None;
}

// The compiler holds the lexemes of the whole text and compiles index ranges of them. While
// compiling it writes OperandCount, MaxLength and MaxDecimals into the handler.
class TtvExpCompiler {
public:
    TtvExpCompiler(TtvExpHandler& handler, std::vector<TLexeme> lexemes)
        : Handler(handler), Lexemes(std::move(lexemes)) {}

    // An empty text gives nullptr, because Join returns that for an empty list.
    std::unique_ptr<TtvExpBaseObject> Compile() { return CompilePiece(0, Lexemes.size(), 0); }

private:
    using TNode = std::unique_ptr<TtvExpBaseObject>;

    TtvExpHandler& Handler;
    std::vector<TLexeme> Lexemes;

    // The index of the ")" that closes the "(" at `open`, before `end`; `end` when
    // there is none.
    size_t MatchingClose(size_t open, size_t end) const {
        // The "(" at `open` raises depth to 1, and the first ")" that brings it back to 0 closes
        // it. For lexemes "( ( ) )" starting at 0, this returns 3.
        int depth = 0;
        for (size_t i = open; i < end; ++i) {
            if (Lexemes[i].Kind == TLexKind::Open) ++depth;
            if (Lexemes[i].Kind == TLexKind::Close && --depth == 0) return i;
        }
        return end;
    }

    void CountOperand(const TtvExpBaseObject& node) {
        // Each literal, field variable and call counts, but no operator or group. Only field
        // variables and number literals widen MaxLength and MaxDecimals.
        ++Handler.OperandCount;
        if (node.NodeKind == nkFieldVar || node.NodeKind == nkNumberLit) {
            Handler.MaxLength = std::max(Handler.MaxLength, node.Length);
            Handler.MaxDecimals = std::max(Handler.MaxDecimals, node.Decimals);
        }
    }

    TNode Operand(TNode node) {
        CountOperand(*node);
        return node;
    }

    TtvUserDefFunction* FindFunction(const std::string& name) {
        // Built-ins come first, so a link's function of the same name is never reached. Without a
        // link, any other name raises.
        if (TtvUserDefFunction* builtin = BuiltinFunctions.Find(name)) return builtin;
        if (Handler.Link == nullptr) RaiseExpression("There is no function for " + name);
        if (TtvUserDefFunction* own = Handler.Link->FindFunction(name)) return own;
        TtvUserDefFunction* claimed = Handler.Link->NoFunction(name);
        if (claimed == nullptr) RaiseExpression("There is no function for " + name);
        return claimed;
    }

    TNode FunctionCall(const std::string& name, size_t open, size_t close, int depth) {
        TtvUserDefFunction* function = FindFunction(name);
        auto call = std::make_unique<TtvExpFunction>(&Handler, function, name);
        // Empty brackets (blanks only) hold no argument; otherwise every piece between
        // commas outside inner brackets is one, even an empty one.
        bool empty = true;
        // "F( )" has no argument. "F(,)" has two empty arguments, each compiled to nullptr.
        for (size_t i = open + 1; i < close; ++i)
            empty = empty && Lexemes[i].Kind == TLexKind::Blank;
        if (!empty) {
            size_t start = open + 1;
            int inner = 0;
            // The loop runs up to close inclusive and treats close as a final comma. Commas inside
            // inner brackets are ignored, so "F(a,(b,c))" gets two arguments.
            for (size_t i = open + 1; i <= close; ++i) {
                const TLexKind kind = i < close ? Lexemes[i].Kind : TLexKind::Comma;
                if (kind == TLexKind::Open) ++inner;
                if (kind == TLexKind::Close) --inner;
                if (kind == TLexKind::Comma && inner <= 0) {
                    // The arguments compile one level deeper, so nested calls count against
                    // MaxNestingDepth.
                    call->Arguments.push_back(CompilePiece(start, i, depth + 1));
                    start = i + 1;
                }
            }
        }
        // The call is counted after its arguments, which CompilePiece has already counted.
        CountOperand(*call);
        return call;
    }

    TNode NameOperand(const std::string& name) {
        uint8_t code = 0;
        switch (FindKeyword(name, code)) {
        case TKeyword::True:
            return Operand(std::make_unique<TtvExpBlnLit>(true));
        case TKeyword::False:
            return Operand(std::make_unique<TtvExpBlnLit>(false));
        case TKeyword::Operator:
            // A keyword operator stays unattached, like a written one, and is not counted as an
            // operand.
            return std::make_unique<TtvExpOperator>(code, Handler);
        case TKeyword::Reserved: {
            std::string word = name;
            if (word.front() == '.') word.erase(0, 1);
            if (!word.empty() && word.back() == '.') word.pop_back();
            // The dots are stripped for the message: ".LIKE." raises "Operator LIKE is not
            // supported".
            RaiseExpression("Operator " + word + " is not supported");
        }
        case TKeyword::None:
            break;
        }
        if (Handler.Link == nullptr) RaiseExpression("Field/variable " + name + " is unknown");
        TtvUserDefFieldVar* variable = Handler.Link->FindFieldVar(name);
        // With a link, an unknown name raises the same message as an unknown function.
        if (variable == nullptr) RaiseExpression("There is no function for " + name);
        return Operand(std::make_unique<TtvExpFieldvar>(&Handler, variable));
    }

    static bool IsUnattachedOperator(const std::vector<TNode>& list) {
        // An operator not yet joined. A "+" or "-" after it is read as a sign, not as a second
        // operator.
        return !list.empty() && list.back()->NodeKind == nkOperatorUnattached;
    }

    // The token pass and the joining over the lexemes [begin, end).
    TNode CompilePiece(size_t begin, size_t end, int depth) {
        // The depth is checked before anything else, which bounds the recursion of groups and
        // arguments.
        if (depth > MaxNestingDepth) RaiseExpression("Expression is nested too deeply");
        std::vector<TNode> list;
        // Signs that stand first or after an operator; they become the first
        // characters of the next token.
        std::string sign;
        // Signs followed by no token become a number literal made of the signs alone, as in
        // "-(1)".
        const auto flushSign = [&] {
            if (sign.empty()) return;
            list.push_back(Operand(std::make_unique<TtvExpNumLit>(sign)));
            sign.clear();
        };

        size_t i = begin;
        while (i < end) {
            const TLexeme& lexeme = Lexemes[i];
            switch (lexeme.Kind) {
            case TLexKind::Blank:
            case TLexKind::Close: // a ")" without its group
            case TLexKind::Comma: // a "," outside a call
                ++i;
                break;
            case TLexKind::Operator:
                // Several signs accumulate. In "3 - -2" the second "-" follows an unattached
                // operator, so "2" becomes the literal "-2"; blanks between them change nothing.
                if ((lexeme.OpCode == opPlus || lexeme.OpCode == opMinus) &&
                    (list.empty() || IsUnattachedOperator(list))) {
                    sign.push_back(lexeme.OpCode == opPlus ? '+' : '-');
                } else {
                    flushSign();
                    list.push_back(std::make_unique<TtvExpOperator>(lexeme.OpCode, Handler));
                }
                ++i;
                break;
            case TLexKind::Open: {
                flushSign();
                const size_t close = MatchingClose(i, end);
                if (close == end) RaiseExpression("Missing closing parentheses");
                // The group holds its contents as Right and is not counted as an operand itself.
                auto group = std::make_unique<TtvExpContainer>();
                group->Right = CompilePiece(i + 1, close, depth + 1);
                list.push_back(std::move(group));
                i = close + 1;
                break;
            }
            case TLexKind::TextLiteral:
                flushSign();
                list.push_back(Operand(std::make_unique<TtvExpTextLit>(lexeme.Text)));
                ++i;
                break;
            case TLexKind::DateLiteral: {
                flushSign();
                double jdn = 0;
                // A braced date is parsed once, at compile time, into a Julian day number. The
                // parser's conversion error comes back as an expression error with the same
                // message.
                try {
                    jdn = EngineDates.ParseDate(lexeme.Text);
                } catch (const EConvertError& error) {
                    RaiseExpression(error.what());
                }
                list.push_back(Operand(std::make_unique<TtvExpDateLit>(jdn)));
                ++i;
                break;
            }
            case TLexKind::Token: {
                std::string name = lexeme.Text;
                // Upper-casing in place makes keywords, function names and field names match
                // regardless of case.
                AnsiUpperBuff(name.data(), name.size());
                if (!sign.empty()) {
                    // A signed token is a number literal, worth 0 when it is not a number.
                    list.push_back(Operand(std::make_unique<TtvExpNumLit>(sign + name)));
                    sign.clear();
                    ++i;
                    break;
                }
                // Only a "(" directly after the token makes a call. In "LEN (s)" the Blank between
                // them makes LEN a name followed by a group.
                if (i + 1 < end && Lexemes[i + 1].Kind == TLexKind::Open) {
                    const size_t close = MatchingClose(i + 1, end);
                    if (close == end) RaiseExpression("Missing closing parentheses");
                    list.push_back(FunctionCall(name, i + 1, close, depth));
                    i = close + 1;
                    break;
                }
                // Every token has at least one character, so front() is valid. Bytes over 127,
                // such as an upper-cased É, fall through to be skipped.
                const unsigned char first = static_cast<unsigned char>(name.front());
                if (first == '.' || first == '_' || (first >= 'A' && first <= 'Z')) {
                    list.push_back(NameOperand(name));
                } else if (first == '+' || first == '-' || (first >= '0' && first <= '9')) {
                    list.push_back(Operand(std::make_unique<TtvExpNumLit>(name)));
                }
                // Any other token ("$", a name beginning with another character) is
                // skipped.
                ++i;
                break;
            }
            }
        }
        flushSign();
        return Join(list);
    }

    static TNode Join(std::vector<TNode>& list) {
        // Precedence levels run from 2 to 8. Within a level the leftmost operator is joined first,
        // so "1-2-3" becomes (1-2)-3.
        for (uint8_t level = 2; level <= 8 && list.size() > 1; ++level) {
            while (list.size() > 1) {
                size_t at = 0;
                while (at < list.size() &&
                       !(list[at]->NodeKind == nkOperatorUnattached &&
                         static_cast<TtvExpOperator&>(*list[at]).Precedence == level))
                    ++at;
                if (at == list.size()) break;
                TtvExpBaseObject& op = *list[at];
                // A missing right neighbour leaves Right empty, and the first node of the list has
                // no Left. Level 6 takes only a right operand.
                if (at + 1 < list.size()) {
                    op.Right = std::move(list[at + 1]);
                    list.erase(list.begin() + static_cast<std::ptrdiff_t>(at + 1));
                }
                if (level != 6 && at > 0) {
                    op.Left = std::move(list[at - 1]);
                    list.erase(list.begin() + static_cast<std::ptrdiff_t>(at - 1));
                }
                // A joined operator is no longer unattached. It is never picked again and serves
                // as an operand for the later levels.
                op.NodeKind = nkOperator;
            }
        }
        if (list.empty()) return nullptr;
        // Operands left side by side, or an operator whose precedence lies outside 2..8, leave
        // more than one node, and that raises.
        if (list.size() != 1) RaiseExpression("Expression cannot be evaluated");
        return std::move(list.front());
    }
};

} // namespace

// ---------------------------------------------------------------------------
// TtvExpHandler
// ---------------------------------------------------------------------------

TtvExpHandler::TtvExpHandler(TtvExpUserLink* UserLink, bool SqlWildcards, std::string_view Text)
    : Link(UserLink), AnyChars(SqlWildcards ? '%' : '*'), OneChar(SqlWildcards ? '_' : '?') {
    // SQL wildcards use "%" and "_", otherwise "*" and "?". An empty text leaves the handler
    // without a tree.
    if (!Text.empty()) SetExpression(Text);
}

void TtvExpHandler::SetExpression(std::string_view Text) {
    // Everything is reset before checking, so a failing text never leaves an old tree behind.
    Root.reset();
    OperandCount = 0;
    MaxLength = 0;
    MaxDecimals = 0;
    ResultType = rtNone;
    if (Text.size() > MaxExpressionLength)
        RaiseExpression("Expression is longer than " + std::to_string(MaxExpressionLength) +
                        " characters");
    if (Text.find('\0') != std::string_view::npos)
        RaiseExpression("Expression contains a zero byte");
    // The character pass runs outside the try; the counters are already zero at that point.
    TtvExpCompiler compiler(*this, CharacterPass(Text));
    try {
        Root = compiler.Compile();
    } catch (...) {
        // A handler without a tree has no operands.
        OperandCount = 0;
        MaxLength = 0;
        MaxDecimals = 0;
        throw;
    }
}

TtvExpBuffer* TtvExpHandler::Evaluate(TtvExpBuffer& Buffer) {
    if (!Root) {
        ResultType = rtNone;
        return nullptr;
    }
    // The root sets ResultType. Returning &Buffer lets the caller use the result directly.
    Root->Evaluate(Buffer, ResultType);
    return &Buffer;
}

TtvVariant* TtvExpHandler::EvaluateVariant(TtvVariant& Variant) {
    if (!Root) {
        ResultType = rtNone;
        return nullptr;
    }
    // Every call overwrites the handler's own VariantBuffer.
    Root->Evaluate(VariantBuffer, ResultType);
    switch (ResultType) {
    case rtText: {
        const std::string_view text = VariantBuffer.AsText();
        // Text is cut to MaxVariantText characters.
        Variant.SetString(text.substr(0, MaxVariantText));
        break;
    }
    case rtNumber:
    case 7:
        Variant.SetNumber(VariantBuffer.AsNumber());
        break;
    case rtDate: {
        // A date becomes a whole day. Anything outside the 32-bit range, such as BlankDateValue
        // (1e100), gives 0.
        const double day = std::trunc(VariantBuffer.AsNumber());
        const bool fits = day >= std::numeric_limits<int32_t>::min() &&
                          day <= std::numeric_limits<int32_t>::max();
        Variant.SetDate(fits ? static_cast<int32_t>(day) : 0);
        break;
    }
    case rtLogical:
        // A logical is true when its first byte is not zero.
        Variant.SetBoolean(VariantBuffer.FirstByte());
        break;
    default:
        // Any other type gives nullptr and leaves Variant untouched.
        ResultType = rtNone;
        return nullptr;
    }
    return &Variant;
}

std::string TtvExpHandler::ExpressionText() const {
    // The text is rebuilt from the tree, not taken from the source, and is "" without a tree.
    return Root ? Root->Text() : std::string();
}

const TCaseRules& TtvExpHandler::CaseRules() const {
    // Without a link the Windows-1252 rules apply, the same as the base link's default.
    return Link ? Link->CaseRules() : CaseRulesOf(TCodePage::CP1252);
}

} // namespace tarnis
