// The nodes of a compiled expression: their text forms and their evaluation,
// operators and the text comparison included.
#include "engine/base/dates.h"
#include "engine/expr/expression.h"
#include "platform/code_page.h"
#include "platform/format_settings.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace tarnis {

namespace {

// Raises "A <What> value is required but invalid". Evaluate passes "boolean" when .NOT. gets a
// non-logical, "number" for arithmetic on logicals, and "assigned" when the operand type has no
// case for the operator.
[[noreturn]] void RaiseInvalid(const char* What) {
    RaiseExpression(std::string("A ") + What + " value is required but invalid");
}

// Names a type for the message of GetArgument. That message only comes when text or a logical was
// expected, so in practice it reads "Text" or "Boolean".
std::string TypeName(uint8_t Type) {
    switch (Type) {
    case rtText:
        return "Text";
    case rtNumber:
        return "Number";
    case rtDate:
        return "Date";
    case rtLogical:
        return "Boolean";
    default:
        return "Unknown Value";
    }
}

// Plain byte order: negative, 0 or positive.
int CompareBytes(std::string_view a, std::string_view b) {
    // memcmp runs over the common prefix only and is skipped when that prefix is empty. A tie on
    // the prefix is broken by length, so "AB" sorts before "ABC" (-1).
    const size_t common = std::min(a.size(), b.size());
    const int c = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
    if (c != 0) return c;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Only the space character counts as a blank. Tabs and other characters stay.
void TrimTrailingBlanks(std::string& text) {
    size_t end = text.size();
    while (end > 0 && text[end - 1] == ' ')
        --end;
    text.resize(end);
}

// A length of exactly MaxTextResult (65535) is allowed; one more raises.
void CheckTextLength(size_t length) {
    if (length > MaxTextResult)
        RaiseExpression("Text result longer than " + std::to_string(MaxTextResult) + " characters");
}

} // namespace

// ---------------------------------------------------------------------------
// TtvExpBaseObject
// ---------------------------------------------------------------------------

std::string TtvExpBaseObject::NameText() const {
    // A plain node has no text of its own, so its Text is just left text plus right text.
    return {};
}

// -1 marks every node that is not a field variable.
int32_t TtvExpBaseObject::SourceId() const {
    return -1;
}

// In-order with no blanks: nodes A, "+", B give "A+B".
std::string TtvExpBaseObject::Text() const {
    std::string text = Left ? Left->Text() : std::string();
    text += NameText();
    if (Right) text += Right->Text();
    return text;
}

// Left list first, then right; duplicates are kept, so A+A with both in source Id gives "A;A;".
std::string TtvExpBaseObject::FieldList(int32_t Id) const {
    std::string list = Left ? Left->FieldList(Id) : std::string();
    if (Right) list += Right->FieldList(Id);
    return list;
}

// Used for "()" and for any node kind that does not override Evaluate: empty buffer, rtAbsent,
// false.
bool TtvExpBaseObject::Evaluate(TtvExpBuffer& Buffer, uint8_t& Type) {
    Buffer.Clear();
    Type = rtAbsent;
    ResultType = Type;
    return false;
}

// ---------------------------------------------------------------------------
// TtvExpContainer
// ---------------------------------------------------------------------------

std::string TtvExpContainer::Text() const {
    // Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) on "(" + s + ")".
    std::string text = "(";
    // An empty group reads back as "()".
    if (Right) text += Right->Text();
    text += ')';
    return text;
}

bool TtvExpContainer::Evaluate(TtvExpBuffer& Buffer, uint8_t& Type) {
    // "()" has no inner tree and yields rtAbsent through the base.
    if (!Right) return TtvExpBaseObject::Evaluate(Buffer, Type);
    // The inner tree writes straight into the caller's buffer, so a group adds no copy.
    const bool produced = Right->Evaluate(Buffer, Type);
    ResultType = Type;
    return produced;
}

// ---------------------------------------------------------------------------
// TtvExpFunction
// ---------------------------------------------------------------------------

TtvExpFunction::TtvExpFunction(TtvExpHandler* Owner, TtvUserDefFunction* Callee,
                               std::string CallName)
    : Handler(Owner), Function(Callee), Name(std::move(CallName)) {
    // FieldArgument relies on this tag (nkFunction) and nkFieldVar to recognise nodes without a
    // dynamic cast.
    NodeKind = nkFunction;
}

TtvExpBuffer& TtvExpFunction::GetArgument(int32_t Index, TtvExpBuffer& Buffer, uint8_t Expected,
                                          uint8_t& Actual) {
    // A negative or too large Index, or an empty slot as in F(a,,b), gives an empty buffer and
    // rtAbsent rather than an error.
    if (Index < 0 || Index >= ArgumentCount() || !Arguments[static_cast<size_t>(Index)]) {
        Buffer.Clear();
        Actual = rtAbsent;
    } else {
        // The produced flag is dropped; callers go by Actual only.
        Arguments[static_cast<size_t>(Index)]->Evaluate(Buffer, Actual);
    }
    // Only a number or date where text or a logical was expected raises, e.g. UPPER(5) gives "Text
    // needed for Argument 1 of UPPER" (Index + 1 makes the count 1-based). Text where a number was
    // expected passes silently and is read by its bytes.
    if (Expected != rtAny && Expected != Actual && !IsNumericType(Expected) &&
        IsNumericType(Actual))
        RaiseExpression(TypeName(Expected) + " needed for Argument " + std::to_string(Index + 1) +
                        " of " + Name);
    return Buffer;
}

// Only a bare field node counts: DTOS((BORN)) gives none, because the argument is a group node.
TtvUserDefFieldVar* TtvExpFunction::FieldArgument(int32_t Index) const {
    if (Index < 0 || Index >= ArgumentCount()) return nullptr;
    const TtvExpBaseObject* argument = Arguments[static_cast<size_t>(Index)].get();
    if (argument == nullptr || argument->NodeKind != nkFieldVar) return nullptr;
    return static_cast<const TtvExpFieldvar*>(argument)->FieldVar;
}

std::string TtvExpFunction::NameText() const {
    return Name;
}

// Commas without blanks; an empty argument leaves nothing between its commas, so F(A,,B) reads
// back as written.
std::string TtvExpFunction::Text() const {
    std::string text = Name + "(";
    for (size_t i = 0; i < Arguments.size(); ++i) {
        if (i > 0) text += ',';
        if (Arguments[i]) text += Arguments[i]->Text();
    }
    return text + ")";
}

std::string TtvExpFunction::FieldList(int32_t Id) const {
    std::string list;
    for (const auto& argument : Arguments)
        if (argument) list += argument->FieldList(Id);
    return list;
}

// The buffer is cleared and Type set to rtNone first, so a function that writes nothing leaves an
// empty rtNone result.
bool TtvExpFunction::Evaluate(TtvExpBuffer& Buffer, uint8_t& Type) {
    Buffer.Clear();
    Type = rtNone;
    const bool produced = Function->Execute(*this, Buffer, Type);
    ResultType = Type;
    return produced;
}

// ---------------------------------------------------------------------------
// TtvExpFieldvar
// ---------------------------------------------------------------------------

TtvExpFieldvar::TtvExpFieldvar(TtvExpHandler* Owner, TtvUserDefFieldVar* Variable)
    : Handler(Owner), FieldVar(Variable) {
    NodeKind = nkFieldVar;
    // Width and decimals are taken once here; they feed the handler's MaxLength and MaxDecimals.
    Length = Variable->FieldLength;
    Decimals = Variable->FieldDecimals;
}

std::string TtvExpFieldvar::NameText() const {
    return FieldVar->FieldName();
}

int32_t TtvExpFieldvar::SourceId() const {
    return FieldVar->SourceId();
}

std::string TtvExpFieldvar::FieldList(int32_t Id) const {
    // Gives "NAME;" only when the variable's source matches Id, otherwise nothing.
    return SourceId() == Id ? NameText() + ";" : std::string();
}

bool TtvExpFieldvar::Evaluate(TtvExpBuffer& Buffer, uint8_t& Type) {
    Buffer.Clear();
    // Same pattern as a function call: cleared buffer and rtNone unless FetchValue writes a value.
    Type = rtNone;
    const bool produced = FieldVar->FetchValue(Buffer, Type);
    ResultType = Type;
    return produced;
}

// ---------------------------------------------------------------------------
// TtvExpOperator
// ---------------------------------------------------------------------------

uint8_t OperatorLevel(uint8_t OpCode) {
    // A lower level binds tighter. "==" and code 135 share level 5 with the comparisons; an
    // unknown code gives 0.
    switch (OpCode) {
    case opPower:
        return 2;
    case opMultiply:
    case opDivide:
        return 3;
    case opPlus:
    case opMinus:
        return 4;
    case opEqual:
    case opNotEqual:
    case opGreater:
    case opLess:
    case opGreaterEqual:
    case opLessEqual:
    case opInString:
    case opExactEqual:
        return 5;
    case opNot:
        return 6;
    case opAnd:
        return 7;
    case opOr:
        return 8;
    default:
        return 0;
    }
}

// The handler's settings are copied now, so changing CaseInsensitive or Wildcards on the handler
// later does not affect nodes already built. Cases points at the handler's case rules, and
// Precedence comes from OperatorLevel, e.g. opPlus gives 4.
TtvExpOperator::TtvExpOperator(uint8_t Code, const TtvExpHandler& Owner)
    : OpCode(Code), Precedence(OperatorLevel(Code)), CaseInsensitive(Owner.CaseInsensitive),
      Wildcards(Owner.Wildcards), Cases(&Owner.CaseRules()), AnyChars(Owner.AnyChars),
      OneChar(Owner.OneChar) {
    NodeKind = nkOperatorUnattached;
}

std::string TtvExpOperator::NameText() const {
    switch (OpCode) {
    case opPower:
        return "^";
    case opMultiply:
        return "*";
    case opDivide:
        return "/";
    case opPlus:
        return "+";
    case opMinus:
        return "-";
    case opEqual:
        return "=";
    case opNotEqual:
        // Every not-equal spelling (#, <>, !=) is written back as "#".
        return "#";
    case opGreater:
        return ">";
    case opLess:
        return "<";
    case opGreaterEqual:
        return ">=";
    case opLessEqual:
        return "<=";
    case opExactEqual:
        return "exactly equal";
    case opInString:
        return "in string";
    case opNot:
        return ".NOT.";
    case opAnd:
        return ".AND.";
    case opOr:
        return ".OR.";
    default:
        return {};
    }
}

std::string TtvExpOperator::Text() const {
    std::string text = Left ? Left->Text() : std::string();
    // NameText gives the message name "exactly equal", which would not read back, so "==" is
    // written here.
    text += OpCode == opExactEqual ? std::string("==") : NameText();
    if (Right) text += Right->Text();
    return text;
}

// The text comparison of "=", "#", "<", ">", "<=" and ">=": trailing blanks do
// not count, and a right side that begins or ends with AnyChars matches by
// containment, prefix or suffix. Works in the operand buffers.
int TtvExpOperator::CompareTexts() {
    // TextBytes cuts each operand at its first zero byte. Both buffers are then trimmed and
    // possibly upper-cased in place; this is harmless because both operands are evaluated again on
    // every call.
    std::string& left = LeftBuffer.TextBytes();
    std::string& right = RightBuffer.TextBytes();
    TrimTrailingBlanks(left);
    TrimTrailingBlanks(right);
    // Without a leading or trailing AnyChars on the right side, this is a plain ordering: byte
    // order, or the case rules' CompareText.
    if (!Wildcards || right.empty() || (right.front() != AnyChars && right.back() != AnyChars))
        return CaseInsensitive ? Cases->CompareText(left, right) : CompareBytes(left, right);
    // After trimming, a right side of "*" (or "*   ") matches any left text, the empty one
    // included.
    if (right.size() == 1) return 0; // AnyChars alone matches anything
    // Upper-casing is done in place, and only on the wildcard path; the plain path leaves case
    // folding to CompareText.
    if (CaseInsensitive) {
        Cases->UpperBuff(left.data(), left.size());
        Cases->UpperBuff(right.data(), right.size());
    }
    const bool leading = right.front() == AnyChars;
    const bool trailing = right.back() == AnyChars;
    std::string_view pattern(right);
    if (leading) pattern.remove_prefix(1);
    // Strips the marker(s): "*SON" becomes the pattern "SON" with leading set, and "JOHN*" becomes
    // "JOHN" with trailing set.
    if (trailing) pattern.remove_suffix(1);
    // A left text equal to the pattern matches. When nothing matches, this plain order c is
    // returned, so "<" and ">" still get an ordering. For example, "JOHNSON" against "JOHN*"
    // starts with the pattern and gives 0: "=" is true and ">" is false.
    const int c = CompareBytes(left, pattern);
    if (c == 0) return 0;
    const std::string_view text(left);
    if (leading && trailing) return text.find(pattern) != std::string_view::npos ? 0 : c;
    if (trailing) return text.starts_with(pattern) ? 0 : c;
    return text.ends_with(pattern) ? 0 : c;
}

bool TtvExpOperator::Evaluate(TtvExpBuffer& Buffer, uint8_t& Type) {
    // The right operand is always needed; only .NOT. may lack a left one.
    if (!Right || (!Left && OpCode != opNot))
        RaiseExpression("Target value missing for " + NameText() + " operation");
    uint8_t leftType = rtAbsent;
    uint8_t rightType = rtAbsent;
    // "+" and "-" build their result where the left operand leaves its value, so a
    // joined text is not copied once more (keys such as CITY+DTOS(BORN), per record).
    // Nothing below the right operand writes into the result buffer.
    const bool join = OpCode == opPlus || OpCode == opMinus;
    // Any other operator evaluates its left side into LeftBuffer, which CompareTexts and "=="
    // read.
    TtvExpBuffer& leftValue = join ? Buffer : LeftBuffer;
    if (Left)
        Left->Evaluate(leftValue, leftType);
    else
        leftValue.Clear();
    Right->Evaluate(RightBuffer, rightType);

    // The sides must have the same type or both be numeric. .NOT. has no left side, so it always
    // enters this check and passes only with a logical right side: .NOT. 5 raises the boolean
    // error.
    if (leftType != rightType && !(IsNumericType(leftType) && IsNumericType(rightType))) {
        if (OpCode != opNot) RaiseExpression("The two sides of an operation do not match");
        if (rightType != rtLogical) RaiseInvalid("boolean");
    }
    // Codes 129 to 136 and 144 to 146 give a logical. Arithmetic takes the right side's type, so a
    // number plus a date is a date.
    const bool logicalResult =
        (OpCode >= opEqual && OpCode <= opExactEqual) || (OpCode >= opAnd && OpCode <= opNot);
    const uint8_t resultType = logicalResult ? rtLogical : rightType;

    if (rightType == rtLogical) {
        // For .NOT., the left value was cleared, so l is 0 and only r matters.
        const uint8_t l = leftValue.FirstByte();
        const uint8_t r = RightBuffer.FirstByte();
        bool result = false;
        switch (OpCode) {
        case opEqual:
        case opExactEqual:
            result = l == r;
            break;
        case opNotEqual:
            result = l != r;
            break;
        case opAnd:
            result = l != 0 && r != 0;
            break;
        case opOr:
            result = l != 0 || r != 0;
            break;
        case opNot:
            result = r == 0;
            break;
        // Arithmetic on logicals raises "A number value is required but invalid". An ordering
        // comparison of logicals falls to the default case instead.
        case opPlus:
        case opMinus:
        case opMultiply:
        case opDivide:
        case opPower:
            RaiseInvalid("number");
        default:
            RaiseInvalid("assigned");
        }
        Buffer.SetLogical(result);
    } else if (IsNumericType(rightType)) {
        // Only the first 8 bytes are read; a field's trailing width is ignored, and SetNumber
        // stores no width in the result.
        const double l = leftValue.AsNumber();
        const double r = RightBuffer.AsNumber();
        switch (OpCode) {
        case opEqual:
        case opExactEqual:
            // IEEE comparison, so a not-a-number result such as 0/0 is unequal even to itself.
            Buffer.SetLogical(l == r);
            break;
        case opNotEqual:
            Buffer.SetLogical(l != r);
            break;
        case opGreater:
            Buffer.SetLogical(l > r);
            break;
        case opLess:
            Buffer.SetLogical(l < r);
            break;
        case opGreaterEqual:
            Buffer.SetLogical(l >= r);
            break;
        case opLessEqual:
            Buffer.SetLogical(l <= r);
            break;
        case opPlus:
            Buffer.SetNumber(l + r);
            break;
        case opMinus:
            Buffer.SetNumber(l - r);
            break;
        case opMultiply:
            Buffer.SetNumber(l * r);
            break;
        case opDivide:
            Buffer.SetNumber(l / r);
            break;
        case opPower:
            // For example, 2 ^ 0.5 is about 1.414; a negative base with a fractional exponent
            // gives not-a-number.
            Buffer.SetNumber(std::pow(l, r));
            break;
        default:
            RaiseInvalid("assigned");
        }
    } else if (rightType == rtText) {
        switch (OpCode) {
        case opEqual:
            // All six ordering comparisons go through CompareTexts, with its trimming, wildcards
            // and case rules.
            Buffer.SetLogical(CompareTexts() == 0);
            break;
        case opNotEqual:
            Buffer.SetLogical(CompareTexts() != 0);
            break;
        case opGreater:
            Buffer.SetLogical(CompareTexts() > 0);
            break;
        case opLess:
            Buffer.SetLogical(CompareTexts() < 0);
            break;
        case opGreaterEqual:
            Buffer.SetLogical(CompareTexts() >= 0);
            break;
        case opLessEqual:
            Buffer.SetLogical(CompareTexts() <= 0);
            break;
        case opExactEqual:
            // No trimming, wildcards or case folding here: "A " == "A" is false.
            Buffer.SetLogical(LeftBuffer.AsText() == RightBuffer.AsText());
            break;
        case opPlus:
        case opMinus: {
            // Buffer already holds the left text, because a join evaluated its left side there.
            std::string& out = Buffer.TextBytes(); // the left text
            const std::string_view right = RightBuffer.AsText();
            // Moving blanks does not change the total length, so checking the sum before building
            // is enough.
            CheckTextLength(out.size() + right.size());
            // "-" moves the left text's trailing blanks behind the result; its first
            // character stays in front.
            size_t keep = out.size();
            if (OpCode == opMinus) {
                // keep stops at 1, so the first character stays in front even when it is a blank.
                // "AB  " - "CD" gives "ABCD  ", and "   " - "X" gives " X  ".
                while (keep > 1 && out[keep - 1] == ' ')
                    --keep;
            }
            const size_t moved = out.size() - keep;
            out.resize(keep);
            out.append(right);
            out.append(moved, ' ');
            break;
        }
        default:
            RaiseInvalid("assigned");
        }
    } else {
        // rtAbsent, rtNone, rtOther and any other right-side type end here.
        RaiseInvalid("assigned");
    }
    // The type is only recorded on success; a raise leaves Type and ResultType as they were.
    Type = resultType;
    ResultType = resultType;
    return true;
}

// ---------------------------------------------------------------------------
// Literals
// ---------------------------------------------------------------------------

TtvExpTextLit::TtvExpTextLit(std::string Characters) : Value(std::move(Characters)) {
    NodeKind = nkTextLit;
    ResultType = rtText;
    // Length counts bytes of the characters, quotes excluded.
    Length = static_cast<int32_t>(Value.size());
}

std::string TtvExpTextLit::NameText() const {
    char open = '"';
    char close = '"';
    // A text holding " but not ' is written between apostrophes; one holding both is written
    // between brackets.
    if (Value.find('"') != std::string::npos) {
        if (Value.find('\'') == std::string::npos) {
            open = close = '\'';
        } else {
            open = '[';
            close = ']';
        }
    }
    return open + Value + close;
}

bool TtvExpTextLit::Evaluate(TtvExpBuffer& Buffer, uint8_t& Type) {
    // The value is copied on each evaluation, and the buffer's capacity is reused.
    Buffer.SetText(Value);
    Type = rtText;
    return true;
}

TtvExpNumLit::TtvExpNumLit(std::string Token) : Value(0), Source(std::move(Token)) {
    NodeKind = nkNumberLit;
    ResultType = rtNumber;
    Length = static_cast<int32_t>(Source.size());
    // A token that does not parse, such as the signed name -X, is worth 0.
    if (!TryParseDecimal(Source, Value)) Value = 0;
    const size_t point = Source.find('.');
    // Counts characters after the first point: "3.25" gives 2, "12" gives 0. The count includes
    // any sign-free digits, so "-0.50" gives 2.
    Decimals = point == std::string::npos ? 0 : static_cast<int32_t>(Source.size() - point - 1);
}

std::string TtvExpNumLit::NameText() const {
    // A non-finite value (such as a token too large for a double) shows as written, not formatted.
    if (!std::isfinite(Value)) return Source;
    // FormatFixed's leading blanks are removed: 3.25 with 2 decimals gives "3.25", and a literal
    // written as 3.250 keeps three decimals.
    std::string text = FormatFixed(Value, Decimals);
    const size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? text : text.substr(first);
}

bool TtvExpNumLit::Evaluate(TtvExpBuffer& Buffer, uint8_t& Type) {
    Buffer.SetNumber(Value);
    Type = rtNumber;
    return true;
}

TtvExpDateLit::TtvExpDateLit(double Jdn) : Value(Jdn) {
    NodeKind = nkDateLit;
    ResultType = rtDate;
}

std::string TtvExpDateLit::NameText() const {
    std::string text = "{";
    // The day number is truncated to int32 for the display form.
    text += EngineDates.FormatDisplay(static_cast<int32_t>(Value));
    text += '}';
    return text;
}

bool TtvExpDateLit::Evaluate(TtvExpBuffer& Buffer, uint8_t& Type) {
    // Stored like a number of 8 bytes with no width; only the type code tells it is a date.
    Buffer.SetDate(Value);
    Type = rtDate;
    return true;
}

TtvExpBlnLit::TtvExpBlnLit(bool True) : Value(True ? 1 : 0) {
    NodeKind = nkLogicalLit;
    ResultType = rtLogical;
}

std::string TtvExpBlnLit::NameText() const {
    // Any non-zero Value writes ".T.".
    return Value != 0 ? ".T." : ".F.";
}

bool TtvExpBlnLit::Evaluate(TtvExpBuffer& Buffer, uint8_t& Type) {
    // Evaluation writes one byte, 1 or 0, as the logical layout requires.
    Buffer.SetLogical(Value != 0);
    Type = rtLogical;
    return true;
}

} // namespace tarnis
