// Compiling: tokens, keywords, signs, groups, calls, names, the joined tree, its
// text forms and counters, and the compile errors with their messages.
#include "expr_test_link.h"

#include "engine/expr/expression.h"
#include "platform/format_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnis::test {
namespace {

// Pairs an expression with the number it must give; the value is checked with EXPECT_DOUBLE_EQ, so
// results such as 0.5 from "2^-1" pass despite floating-point rounding.
struct TNumberCase {
    const char* Text;
    double Value;
};

// The results prove the operator levels: "1-2*3^2" is 1 - 2*9 = -17, so ^ binds above * and *
// above -. "2 ^ 3 ^ 2" = 64 shows that ^ groups from the left: (2^3)^2 = 64, not 2^9 = 512. "2 **
// 3" = 8 shows that ** reads as ^.
TEST(ExprParser, NumbersSignsAndPrecedence) {
    const std::vector<TNumberCase> cases = {
        {"2 + 3 * 4", 14}, {"(2 + 3) * 4", 20}, {"2 ^ 3 ^ 2", 64}, {"2 ** 3", 8},
        {"-5 + 2", -3},    {"3 - -2", 5},       {"3--2", 5},       {"+7", 7},
        {"10 - 4 - 3", 3}, {"64 / 4 / 2", 8},   {"2 * -3", -6},    {"1.5E2", 150},
        {"  12  ", 12},    {"1-2*3^2", -17},    {"2^-1", 0.5},     {"((((3))))", 3},
        {"1E-2", -2},  // "-" is an operator: 1E is not a number (0), minus 2
        {"5 $", 5},    // "$" is skipped
        {"5->3", 5.3}, // "->" reads as "."
        {"- -2", 0},   // two signs before 2: "--2" is not a number
        {"5 * -", 0},  // a sign before nothing is a number worth 0
    };
    for (const auto& c : cases) {
        // Tags any failure with the expression text, so the failing row of the table can be told
        // apart.
        SCOPED_TRACE(c.Text);
        // No link is passed, so every case here uses only literals, signs and operators.
        const TEvaluated result = Evaluate(c.Text);
        EXPECT_EQ(result.Type, rtNumber);
        EXPECT_DOUBLE_EQ(result.Number(), c.Value);
    }
}

// A sign directly before a name becomes a number token with no digits, worth 0, so the field is
// never read and Fetches stays 0. In "1 - -QTY" the result is 1 - 0 = 1. "QTY - 2" = 40 shows that
// QTY itself gives 42 through the link.
TEST(ExprParser, SignBeforeANameIsANumberWorthZero) {
    TestLink link;
    const TEvaluated negated = Evaluate("-QTY", &link);
    EXPECT_EQ(negated.Type, rtNumber);
    EXPECT_EQ(negated.Number(), 0);
    EXPECT_EQ(link.Qty->Fetches, 0);
    EXPECT_EQ(Evaluate("1 - -QTY", &link).Number(), 1);
    EXPECT_EQ(Evaluate("QTY - 2", &link).Number(), 40);
}

TEST(ExprParser, LogicalLiteralsAndKeywords) {
    TestLink link;
    // With the field T set to false, the bare "T" case (the field) and "T." (the literal true)
    // give different results, so the table can tell them apart.
    link.T->Logical = false;
    const std::vector<std::pair<const char*, bool>> cases = {
        {".T.", true},
        {".t.", true},
        {"TRUE", true},
        {"true", true},
        {".TRUE.", true},
        {"T.", true},
        {".F.", false},
        {"FALSE", false},
        {".f.", false},
        {"T", false}, // the field T, which holds false here
        {".T. .AND. .F.", false},
        {".t. .or. .f.", true},
        {".NOT. .F.", true},
        {"! .T.", false},
        {"!.F.", true},
        {"1 EQ 1", true},
        {"1 LT 2", true},
        {"2 GT 1", true},
        {"1 LE 1", true},
        {"1 GE 2", false},
        {".T. AND .T.", true},
        {".F. OR .T.", true},
        {"NOT .T.", false},
        {"1 = 1 .AND. 2 = 2", true},
    };
    for (const auto& [text, value] : cases) {
        SCOPED_TRACE(text);
        const TEvaluated result = Evaluate(text, &link);
        // Each case must give a logical type, not only the right truth value.
        EXPECT_EQ(result.Type, rtLogical);
        EXPECT_EQ(result.Logical(), value);
    }
}

// Without a link, the single letters T and F are field names, not literals, and fail as unknown
// fields. With a link, F is not one of its fields, so the name goes to the link's function lookup
// and is reported as a missing function.
TEST(ExprParser, SingleLetterTOrFIsAFieldName) {
    EXPECT_EQ(ErrorOf("T"), "Field/variable T is unknown");
    EXPECT_EQ(ErrorOf("F"), "Field/variable F is unknown");
    TestLink link;
    EXPECT_EQ(ErrorOf("F", &link), "There is no function for F");
}

TEST(ExprParser, NotBindsLooserThanComparisonAndAndTighterThanOr) {
    TestLink link;
    // The tree shape shows the binding. .NOT. sits at the root with "=" below it, so the
    // expression reads .NOT. (QTY = 42).
    TtvExpHandler notEqual(&link, false, ".NOT. QTY = 42");
    ASSERT_NE(notEqual.Root, nullptr);
    EXPECT_EQ(notEqual.Root->NameText(), ".NOT.");
    // A prefix operator keeps its single operand on Right and leaves Left empty.
    EXPECT_EQ(notEqual.Root->Left, nullptr);
    ASSERT_NE(notEqual.Root->Right, nullptr);
    EXPECT_EQ(notEqual.Root->Right->NameText(), "=");
    EXPECT_FALSE(Evaluate(".NOT. QTY = 42", &link).Logical());

    // .AND. lands under the right side of .OR., so this reads .T. .OR. (.F. .AND. .F.), which is
    // true.
    TtvExpHandler orAnd(nullptr, false, ".T. .OR. .F. .AND. .F.");
    EXPECT_EQ(orAnd.Root->NameText(), ".OR.");
    EXPECT_EQ(orAnd.Root->Right->NameText(), ".AND.");
    EXPECT_TRUE(Evaluate(".T. .OR. .F. .AND. .F.").Logical());
}

TEST(ExprParser, OperatorsOfOneLevelGroupFromTheLeft) {
    // The root's Left is the inner "-" and its Right is the literal 1, so the tree is (8 - 2) - 1
    // = 5, not 8 - (2 - 1) = 7.
    TtvExpHandler handler(nullptr, false, "8 - 2 - 1");
    ASSERT_NE(handler.Root, nullptr);
    EXPECT_EQ(handler.Root->Left->NameText(), "-");
    EXPECT_EQ(handler.Root->Right->NameText(), "1");
    EXPECT_EQ(handler.Root->NodeKind, nkOperator);
}

// Field names match in any case, and text values come back with their trailing padding.
// "NAME->CITY" reads CITY through the alias NAME. Without a link, any name, even one starting with
// "_", fails as an unknown field.
TEST(ExprParser, FieldVariablesThroughTheLink) {
    TestLink link;
    const TEvaluated name = Evaluate("name", &link);
    EXPECT_EQ(name.Type, rtText);
    EXPECT_EQ(name.Text(), "SMITHSON            ");
    EXPECT_EQ(Evaluate("NAME->CITY", &link).Text(), "LYON      ");
    EXPECT_EQ(Evaluate("name->city", &link).Text(), "LYON      ");
    TtvExpHandler alias(&link, false, "NAME->CITY");
    // The alias arrow is written back as a dot in the text form.
    EXPECT_EQ(alias.ExpressionText(), "NAME.CITY");
    EXPECT_EQ(alias.Root->NodeKind, nkFieldVar);
    EXPECT_EQ(ErrorOf("NOSUCH", &link), "There is no function for NOSUCH");
    EXPECT_EQ(ErrorOf("name"), "Field/variable NAME is unknown");
    EXPECT_EQ(ErrorOf("_X"), "Field/variable _X is unknown");
}

// Lookup runs in this order: built-in functions first, then the link's own functions, then the
// link's NoFunction hook. The hook is asked once per name, and a name it claims is kept. So the
// second MINE() call goes straight to the function, Asked stays at 2, and the call's counter moves
// from 1 to 2.
TEST(ExprParser, FunctionLookupOrder) {
    TestLink link;
    // The built-in LEFT hides the link's LEFT.
    EXPECT_EQ(Evaluate("LEFT('ABC', 2)", &link).Text(), "AB");
    EXPECT_EQ(link.LinkLeft->Calls, 0);
    // A link function.
    EXPECT_EQ(Evaluate("TWICE(QTY)", &link).Number(), 84);
    EXPECT_EQ(Evaluate("twice(2)", &link).Number(), 4);
    // Unknown names: the link's NoFunction decides.
    EXPECT_EQ(ErrorOf("FOO(1)", &link), "There is no function for FOO");
    // The refused name is recorded once, in the order asked.
    EXPECT_EQ(link.Asked, std::vector<std::string>{"FOO"});
    EXPECT_EQ(ErrorOf("FOO(1)"), "There is no function for FOO");
    // Claimable lists the names the hook accepts. FOO was refused, so Asked already holds one
    // entry before MINE is tried.
    link.Claimable = {"MINE"};
    EXPECT_EQ(Evaluate("MINE()", &link).Number(), 1);
    EXPECT_EQ(link.Asked.size(), 2u);
    // Claimed once, found directly afterwards.
    EXPECT_EQ(Evaluate("MINE()", &link).Number(), 2);
    EXPECT_EQ(link.Asked.size(), 2u);
    // A name followed by a blank and a bracket is not a call.
    EXPECT_EQ(ErrorOf("TWICE (2)", &link), "There is no function for TWICE");
    // A keyword directly followed by "(" is a call.
    EXPECT_EQ(ErrorOf("NOT(.T.)", &link), "There is no function for NOT");
    // With dots, NOT is the operator applied to a group, not a call, so this gives .NOT. .T. =
    // false.
    EXPECT_FALSE(Evaluate(".NOT.(.T.)", &link).Logical());
}

// A function that returns nothing yields rtNone. Used as an operand, that result fails as a
// mismatch between the two sides.
TEST(ExprParser, FunctionWithoutAValue) {
    TestLink link;
    const TEvaluated silent = Evaluate("SILENT()", &link);
    EXPECT_EQ(silent.Type, rtNone);
    EXPECT_EQ(ErrorOf("SILENT() + 1", &link), "The two sides of an operation do not match");
}

// Arguments split only at commas at bracket depth zero and outside '', "" and [] literals. So
// 'a,b', [x,(y] and the nested LEFT('x,y', 3) each stay one argument. An empty slot between two
// commas still counts as an argument and is kept as null. The text form writes it back.
TEST(ExprParser, ArgumentsAreSplitOutsideBracketsAndLiterals) {
    EXPECT_EQ(Evaluate("IIF(.T., 'a,b', 'c')").Text(), "a,b");
    EXPECT_EQ(Evaluate("IIF(.T., [x,(y], 'c')").Text(), "x,(y");
    EXPECT_EQ(Evaluate("IIF(.F., 'a', LEFT('x,y', 3))").Text(), "x,y");
    EXPECT_EQ(Evaluate("IIF((.T.), (1), 2)").Number(), 1);
    TtvExpHandler empty(nullptr, false, "IIF(.T.,,1)");
    // A call text compiles to a function root (nkFunction), so this downcast holds.
    auto& call = static_cast<TtvExpFunction&>(*empty.Root);
    EXPECT_EQ(call.ArgumentCount(), 3);
    EXPECT_EQ(call.Arguments[1], nullptr);
    EXPECT_EQ(empty.ExpressionText(), "IIF(.T.,,1)");
    TtvExpHandler none(nullptr, false, "DATE( )");
    // A bracket that holds only a blank gives zero arguments, not one empty one.
    EXPECT_EQ(static_cast<TtvExpFunction&>(*none.Root).ArgumentCount(), 0);
}

// Each delimiter (', " or []) lets the other quote characters stand inside, and blanks and
// brackets inside a literal are kept. Dates are accepted as {dd/mm/yyyy} or {yyyymmdd}, and both
// give the same day number. "{}" is an empty date worth 0, and an impossible day or month is
// rejected while compiling.
TEST(ExprParser, LiteralsKeepTheirCharacters) {
    EXPECT_EQ(Evaluate("'say \"hi\"'").Text(), "say \"hi\"");
    EXPECT_EQ(Evaluate("\"it's\"").Text(), "it's");
    EXPECT_EQ(Evaluate("[a'b\"c]").Text(), "a'b\"c");
    EXPECT_EQ(Evaluate("'  x (y) + z  '").Text(), "  x (y) + z  ");
    EXPECT_EQ(Evaluate("'abc").Text(), "abc"); // unclosed: runs to the end
    EXPECT_EQ(Evaluate("''").Text(), "");
    EXPECT_EQ(Evaluate("''").Type, rtText);
    const TEvaluated date = Evaluate("{25/12/1999}");
    EXPECT_EQ(date.Type, rtDate);
    EXPECT_EQ(date.Number(), 2451538);
    EXPECT_EQ(Evaluate("{19991225}").Number(), 2451538);
    EXPECT_EQ(Evaluate("{}").Number(), 0);
    EXPECT_EQ(ErrorOf("{31/31/1999}"), "'31/31/1999' is not a valid date");
}

// LIKE and POS are recognised, with or without dots, and with or without a link, only to be
// refused with a message that names the word.
TEST(ExprParser, ReservedWordsAreRejected) {
    TestLink link;
    EXPECT_EQ(ErrorOf("NAME LIKE 'A*'", &link), "Operator LIKE is not supported");
    EXPECT_EQ(ErrorOf("'A' .POS. NAME", &link), "Operator POS is not supported");
    EXPECT_EQ(ErrorOf("like"), "Operator LIKE is not supported");
}

TEST(ExprParser, SkippedCharactersAndStrayBrackets) {
    TestLink link;
    // A ")" without its group and a "," outside a call are ignored.
    EXPECT_EQ(Evaluate("QTY + ) QTY", &link).Number(), 84);
    // The "," is dropped, leaving 1 + 2 = 3.
    EXPECT_EQ(Evaluate("1 , + 2").Number(), 3);
    // "$" is not an operator: two operands remain side by side.
    EXPECT_EQ(ErrorOf("'A' $ NAME", &link), "Expression cannot be evaluated");
    // A name beginning with a character outside A-Z is skipped.
    EXPECT_EQ(Evaluate("\xC9T\xC9 + 1").Number(), 1);
}

// Pairs a text with the exact message ErrorOf must return; the whole message must match.
struct TErrorCase {
    const char* Text;
    const char* Message;
};

// The messages come in groups: brackets left open (also when an unclosed literal swallows the ")"
// as in "UPPER('a)"), two operands with nothing joining them, an operator without its right
// operand (the "==" operator is named in words), two sides of different types, and operands of the
// wrong type for logical, numeric or comparing operators.
TEST(ExprParser, CompileAndEvaluationMessages) {
    TestLink link;
    const std::vector<TErrorCase> cases = {
        {"(1 + 2", "Missing closing parentheses"},
        {"((1)", "Missing closing parentheses"},
        {"UPPER('a'", "Missing closing parentheses"},
        {"UPPER('a)", "Missing closing parentheses"},
        {"LEFT(LEFT('a', 1)", "Missing closing parentheses"},
        {"1 2", "Expression cannot be evaluated"},
        {"NAME 'x'", "Expression cannot be evaluated"},
        {"QTY .NOT. ACTIVE", "Expression cannot be evaluated"},
        {".NOT. .NOT. .T.", "Expression cannot be evaluated"},
        {"1 +", "Target value missing for + operation"},
        {"*", "Target value missing for * operation"},
        {"* 2", "Target value missing for * operation"},
        {".NOT.", "Target value missing for .NOT. operation"},
        {"2 ^ *", "Target value missing for * operation"},
        {"1 == ", "Target value missing for exactly equal operation"},
        {"'1' + 1", "The two sides of an operation do not match"},
        {"1 + '1'", "The two sides of an operation do not match"},
        {".T. = 1", "The two sides of an operation do not match"},
        {"NOTES = 'x'", "The two sides of an operation do not match"},
        {".NOT. 5", "A boolean value is required but invalid"},
        {"! 'x'", "A boolean value is required but invalid"},
        {".T. + .F.", "A number value is required but invalid"},
        {".T. ^ .T.", "A number value is required but invalid"},
        {".T. > .F.", "A assigned value is required but invalid"},
        {"'a' * 'b'", "A assigned value is required but invalid"},
        {"'a' .AND. 'b'", "A assigned value is required but invalid"},
        {"1 .OR. 2", "A assigned value is required but invalid"},
        {"NOTES = NOTES", "A assigned value is required but invalid"},
        {".NOT. ()", "A assigned value is required but invalid"},
        {"() = ()", "A assigned value is required but invalid"},
        {"UPPER(5)", "Text needed for Argument 1 of UPPER"},
    };
    // Every case runs with the link, so names such as NAME, QTY and NOTES resolve to fields and
    // the errors come from the operators, not from the names.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(ErrorOf(c.Text, &link), c.Message);
    }
}

// Text forms come out upper-cased outside literals and with blanks removed. Text literals use
// double quotes, switch to single quotes when they contain a double quote, and use brackets when
// they hold both. Numbers keep their written decimals (3.50), but exponents are expanded (1E3
// gives 1000). Dates always come back as {dd/mm/yyyy}. Synonyms are normalised: "**" becomes "^",
// "<>" and "!=" become "#", "=>" and "=<" become ">=" and "<=", and EQ becomes "=". "-QTY" gives
// "0", as in SignBeforeAName.
TEST(ExprParser, TextForms) {
    TestLink link;
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"upper( name ) + dtos(born)", "UPPER(NAME)+DTOS(BORN)"},
        {"'abc' + [x]", "\"abc\"+\"x\""},
        {"'say \"hi\"'", "'say \"hi\"'"},
        {"[it's \"so\"]", "[it's \"so\"]"},
        {"''", "\"\""},
        {"3.50 * 2", "3.50*2"},
        {"-5", "-5"},
        {"1E3", "1000"},
        {"2 ** 3", "2^3"},
        {"-QTY", "0"},
        {"{25/12/1999}", "{25/12/1999}"},
        {"{19991225}", "{25/12/1999}"},
        {".t. .and. .not. active", ".T..AND..NOT.ACTIVE"},
        {"qty # 1 .or. qty <> 2 .or. qty != 3", "QTY#1.OR.QTY#2.OR.QTY#3"},
        {"qty => 1 .and. qty =< 2", "QTY>=1.AND.QTY<=2"},
        {"name == 'x'", "NAME==\"x\""},
        {"(1 + 2) * 3", "(1+2)*3"},
        {"()", "()"},
        {"STR(QTY, 5) + NAME", "STR(QTY,5)+NAME"},
        {"qty EQ 1", "QTY=1"},
    };
    for (const auto& [text, form] : cases) {
        SCOPED_TRACE(text);
        TtvExpHandler handler(&link, false, text);
        EXPECT_EQ(handler.ExpressionText(), form);
    }
    // Empty text compiles to no tree, and its text form is empty.
    TtvExpHandler empty(&link, false, "");
    EXPECT_EQ(empty.ExpressionText(), "");
}

// Round trip: compiling a text form must give the same text form again, the same result type and
// the same result bytes. So ExpressionText keeps everything the evaluator uses, including which
// quotes a literal needs.
TEST(ExprParser, TextFormReadsBackAsTheSameExpression) {
    TestLink link;
    for (const char* text : {"UPPER(NAME)+DTOS(BORN)", "'a\"b' + [c'\"d] + \"e'f\"",
                             "IIF(QTY > 10, STR(QTY, 5, 1), SPACE(5))", "NAME == 'SMITH  '",
                             "(QTY - 2) ^ 2 / 3.25", "{25/12/1999} + 1"}) {
        SCOPED_TRACE(text);
        TtvExpHandler first(&link, false, text);
        TtvExpHandler second(&link, false, first.ExpressionText());
        EXPECT_EQ(second.ExpressionText(), first.ExpressionText());
        TtvExpBuffer a;
        TtvExpBuffer b;
        first.Evaluate(a);
        second.Evaluate(b);
        EXPECT_EQ(first.ResultType, second.ResultType);
        // Raw bytes are compared through Data and Size, so padding and length must match too, not
        // only the value.
        EXPECT_EQ(std::string(a.Data(), a.Size()), std::string(b.Data(), b.Size()));
    }
}

// Each kind of root has a case of its own. A lone "*" compiles without throwing into
// nkOperatorUnattached, an operator that never got operands. "{}" is still a date literal, and
// "(1)" keeps its group node.
TEST(ExprParser, NodeKindsAndTypes) {
    TestLink link;
    const std::vector<std::pair<const char*, uint8_t>> kinds = {
        {"1 + 2", nkOperator}, {"*", nkOperatorUnattached}, {"UPPER('a')", nkFunction},
        {"NAME", nkFieldVar},  {"'a'", nkTextLit},          {"1", nkNumberLit},
        {"{}", nkDateLit},     {".T.", nkLogicalLit},       {"(1)", nkGroup},
    };
    for (const auto& [text, kind] : kinds) {
        SCOPED_TRACE(text);
        TtvExpHandler handler(&link, false, text);
        ASSERT_NE(handler.Root, nullptr);
        EXPECT_EQ(handler.Root->NodeKind, kind);
    }
    TtvExpHandler literal(nullptr, false, "'abcd'");
    EXPECT_EQ(literal.Root->ResultType, rtText);
    // The length of a text literal is its character count, 4 for 'abcd', without the quotes.
    EXPECT_EQ(literal.Root->Length, 4);
}

TEST(ExprParser, CountersOfTheLastCompile) {
    TestLink link;
    TtvExpHandler handler(&link, false, "STR(QTY,5)+NAME");
    // OperandCount counts calls, fields and literals, but not operators or groups.
    EXPECT_EQ(handler.OperandCount, 4); // STR, QTY, 5, NAME
    EXPECT_EQ(handler.MaxLength, 20);
    EXPECT_EQ(handler.MaxDecimals, 0);

    // SetExpression recompiles on the same handler and replaces the counters rather than adding to
    // them.
    handler.SetExpression("QTY + 1.25");
    EXPECT_EQ(handler.OperandCount, 2);
    EXPECT_EQ(handler.MaxLength, 5);
    // The decimals follow the literal as written: 1.25 gives 2, and -0.500 below gives 3 even
    // though its trailing zeros add no value.
    EXPECT_EQ(handler.MaxDecimals, 2);

    handler.SetExpression("AMOUNT * -0.500");
    EXPECT_EQ(handler.MaxLength, 12);
    EXPECT_EQ(handler.MaxDecimals, 3);

    handler.SetExpression(".T. .AND. (DTOS(BORN) = '1999')");
    EXPECT_EQ(handler.OperandCount, 4); // .T., DTOS, BORN, '1999'
    EXPECT_EQ(handler.MaxLength, 8);

    handler.SetExpression("12345678901");
    // An eleven-digit literal alone sets MaxLength to its written width, 11.
    EXPECT_EQ(handler.MaxLength, 11);
}

TEST(ExprParser, FieldListAndSourceIds) {
    TestLink link;
    // Giving CITY its own source id 17 separates it from the other fields, which report 16 here.
    link.City->Id = 17;
    TtvExpHandler handler(&link, false, "STR(QTY,5)+NAME+IIF(ACTIVE, CITY, NAME)");
    // FieldList(id) lists the field operands with that source id, each followed by ";", in the
    // order met and with repeats (NAME appears twice). An id no field has gives "".
    EXPECT_EQ(handler.Root->FieldList(16), "QTY;NAME;ACTIVE;NAME;");
    EXPECT_EQ(handler.Root->FieldList(17), "CITY;");
    EXPECT_EQ(handler.Root->FieldList(3), "");
    // An operator root has no single source and reports -1; a field root reports its field's id.
    EXPECT_EQ(handler.Root->SourceId(), -1);
    TtvExpHandler field(&link, false, "CITY");
    EXPECT_EQ(field.Root->SourceId(), 17);
    EXPECT_EQ(field.Root->Length, 15);
}

// With no tree, Evaluate and EvaluateVariant return null and ResultType stays rtNone. After a good
// compile, Evaluate returns the very buffer it was given.
TEST(ExprParser, HandlerLifecycle) {
    TestLink link;
    TtvExpHandler handler(&link, false, "");
    EXPECT_EQ(handler.Root, nullptr);
    EXPECT_EQ(handler.ResultType, rtNone);
    TtvExpBuffer buffer;
    EXPECT_EQ(handler.Evaluate(buffer), nullptr);
    EXPECT_EQ(handler.ResultType, rtNone);
    TtvVariant variant;
    EXPECT_EQ(handler.EvaluateVariant(variant), nullptr);

    handler.SetExpression("QTY + 1");
    ASSERT_EQ(handler.Evaluate(buffer), &buffer);
    EXPECT_EQ(handler.ResultType, rtNumber);
    EXPECT_EQ(buffer.AsNumber(), 43);

    // A failed compile leaves no tree and reset counters.
    EXPECT_THROW(handler.SetExpression("QTY + (1"), ETarnisExpression);
    EXPECT_EQ(handler.Root, nullptr);
    EXPECT_EQ(handler.OperandCount, 0);
    EXPECT_EQ(handler.ResultType, rtNone);
    EXPECT_EQ(handler.Evaluate(buffer), nullptr);

    // Blanks or skipped characters only: no tree, no error.
    handler.SetExpression("   ");
    EXPECT_EQ(handler.Root, nullptr);
    handler.SetExpression("$");
    EXPECT_EQ(handler.Root, nullptr);
}

// The defaults are * and ?. Passing true as the second constructor argument switches to % and _.
// Under that setting "*" is an ordinary character, so 'SMI*' no longer matches 'SMITH'.
TEST(ExprParser, WildcardCharactersOfTheHandler) {
    TtvExpHandler plain(nullptr, false, "");
    EXPECT_EQ(plain.AnyChars, '*');
    EXPECT_EQ(plain.OneChar, '?');
    EXPECT_TRUE(plain.Wildcards);
    EXPECT_FALSE(plain.CaseInsensitive);
    TtvExpHandler sql(nullptr, true, "'SMITH' = 'SMI%'");
    EXPECT_EQ(sql.AnyChars, '%');
    EXPECT_EQ(sql.OneChar, '_');
    TtvExpBuffer buffer;
    sql.Evaluate(buffer);
    EXPECT_TRUE(buffer.AsLogical());
    sql.SetExpression("'SMITH' = 'SMI*'");
    sql.Evaluate(buffer);
    EXPECT_FALSE(buffer.AsLogical());
}

// Operators copy CaseInsensitive when they are built. Setting the flag on a compiled handler
// changes nothing until SetExpression builds new operators.
TEST(ExprParser, OperatorsCopyTheHandlerFlagsWhenCreated) {
    TtvExpHandler handler(nullptr, false, "'abc' = 'ABC'");
    handler.CaseInsensitive = true;
    TtvExpBuffer buffer;
    handler.Evaluate(buffer);
    EXPECT_FALSE(buffer.AsLogical()); // compiled before the flag was set
    handler.SetExpression("'abc' = 'ABC'");
    handler.Evaluate(buffer);
    EXPECT_TRUE(buffer.AsLogical());
}

} // namespace
} // namespace tarnis::test
