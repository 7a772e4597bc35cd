// Hostile input: broken brackets and literals, over-long and deeply nested texts,
// every byte value, and a stream of generated expressions. Each one compiles and
// evaluates, or fails with an ETarnisExpression: never another exception, a crash
// or a runaway.
#include "expr_test_link.h"

#include "engine/expr/expression.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tarnis::test {
namespace {

// Compiles and evaluates Text (plainly and as a typed value); true when that
// worked, false after an ETarnisExpression. Anything else fails the test.
bool Survives(const std::string& Text, TtvExpUserLink* Link) {
    try {
        // The text is compiled in the constructor, so a compile error is thrown here and the
        // evaluations below are skipped.
        TtvExpHandler handler(Link, false, Text);
        TtvExpBuffer buffer;
        handler.Evaluate(buffer);
        TtvVariant variant;
        handler.EvaluateVariant(variant);
        (void)handler.ExpressionText();
        return true;
    } catch (const ETarnisExpression& error) {
        // An expression error must carry a message. The text is streamed so that the failing input
        // appears in the report.
        EXPECT_STRNE(error.what(), "") << Text;
        return false;
    } catch (const std::exception& error) {
        ADD_FAILURE() << "unexpected exception for [" << Text << "]: " << error.what();
        return false;
    }
}

// Each text leaves a group or call open at its end, even when earlier brackets balance or a stray
// ")" is dropped, as in "(1+2))+(3".
TEST(ExprRobustness, UnbalancedBrackets) {
    TestLink link;
    for (const char* text :
         {"(", "((", "(()", "((1)", "UPPER(", "UPPER('a'", "UPPER((NAME)", "IIF(.T., (1, 2)",
          "LEFT(NAME, 2", "(1)(", "UPPER('(')+(", "(1+2))+(3"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ErrorOf(text, &link), "Missing closing parentheses");
    }
    // Closing brackets without a group are ignored.
    EXPECT_EQ(Evaluate(")))1").Number(), 1);
    EXPECT_EQ(Evaluate("(1)) + 2").Number(), 3);
}

// Unclosed literals run to the end of the text, and an unclosed date is still read as a date.
TEST(ExprRobustness, UnterminatedLiterals) {
    EXPECT_EQ(Evaluate("'abc").Text(), "abc");
    EXPECT_EQ(Evaluate("\"abc").Text(), "abc");
    EXPECT_EQ(Evaluate("[abc").Text(), "abc");
    EXPECT_EQ(Evaluate("'").Text(), "");
    EXPECT_EQ(Evaluate("{25/12/1999").Number(), 2451538);
    // ErrorOf gives an empty string here, where the failing cases give a message, so the unclosed
    // 'b is accepted as a literal running to the end.
    EXPECT_EQ(ErrorOf("'a' + 'b"), "");
    EXPECT_EQ(ErrorOf("UPPER('abc)"), "Missing closing parentheses");
    EXPECT_EQ(ErrorOf("{12"), "'12' is not a valid date");
}

// The limit counts the whole text, quotes included: 509 characters plus two quotes is exactly 511
// and passes, and one trailing blank makes 512 and fails. The 100000 "(" case gets the length
// message, not the nesting one, so length is checked first.
TEST(ExprRobustness, LengthLimit) {
    const std::string longest = "'" + std::string(509, 'x') + "'";
    ASSERT_EQ(longest.size(), 511u);
    EXPECT_EQ(Evaluate(longest).Text(), std::string(509, 'x'));
    EXPECT_EQ(ErrorOf(longest + " "), "Expression is longer than 511 characters");
    EXPECT_EQ(ErrorOf(std::string(100000, '(')), "Expression is longer than 511 characters");
    EXPECT_EQ(ErrorOf(std::string(1 << 20, '1')), "Expression is longer than 511 characters");
}

TEST(ExprRobustness, NestingLimit) {
    const auto nested = [](int depth, const std::string& open, const std::string& inner) {
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += open;
        text += inner;
        // Closes every level opened, so only the depth decides the outcome.
        text += std::string(static_cast<size_t>(depth), ')');
        return text;
    };
    // Groups and calls count as nesting levels: 64 levels pass and 65 fail.
    EXPECT_EQ(Evaluate(nested(64, "(", "7")).Number(), 7);
    EXPECT_EQ(ErrorOf(nested(65, "(", "7")), "Expression is nested too deeply");
    EXPECT_EQ(ErrorOf(nested(250, "(", "7")), "Expression is nested too deeply");
    EXPECT_EQ(Evaluate(nested(64, "TRIM(", "'a '")).Text(), "a");
    EXPECT_EQ(ErrorOf(nested(65, "TRIM(", "'a '")), "Expression is nested too deeply");
    // Each "IIF(.T.,(" opens a call and a group, so 40 repeats reach 80 levels, past the limit of
    // 64.
    EXPECT_EQ(ErrorOf(nested(40, "IIF(.T.,(", "1") + std::string(40, ')')),
              "Expression is nested too deeply");
    // Long operator chains are not nesting: 255 additions build a deep tree.
    std::string chain = "1";
    for (int i = 0; i < 255; ++i)
        chain += "+1";
    ASSERT_LE(chain.size(), 511u);
    // An operator adds no nesting level, so 255 additions compile and give 256, even though the
    // tree they build is 255 deep.
    EXPECT_EQ(Evaluate(chain).Number(), 256);
}

TEST(ExprRobustness, TextResultLimit) {
    // Joining text is capped at 65535 characters, and "-" on text is held to the same cap. 65534 +
    // 1 reaches the cap exactly and passes.
    EXPECT_EQ(ErrorOf("SPACE(65535) + 'x'"), "Text result longer than 65535 characters");
    EXPECT_EQ(ErrorOf("SPACE(65535) - 'x'"), "Text result longer than 65535 characters");
    EXPECT_EQ(Evaluate("SPACE(65534) + 'x'").Text().size(), 65535u);
}

TEST(ExprRobustness, ZeroByte) {
    // A zero byte is refused anywhere, even inside a literal. The explicit length is needed to put
    // the zero into the std::string at all.
    EXPECT_EQ(ErrorOf(std::string("1\0+2", 4)), "Expression contains a zero byte");
    EXPECT_EQ(ErrorOf(std::string("'a\0b'", 5)), "Expression contains a zero byte");
}

TEST(ExprRobustness, EveryByteAloneAndInsideLiterals) {
    TestLink link;
    // Each byte value is placed alone, doubled, inside each kind of literal, between names,
    // numbers and operators, and as a call name, with and without a link. Only survival is checked
    // here.
    for (int b = 0; b < 256; ++b) {
        const std::string c(1, static_cast<char>(b));
        SCOPED_TRACE(b);
        for (const std::string& text :
             {c, c + c, "'" + c + "'", "\"" + c + "\"", "[" + c + "]", "{" + c + "}",
              "UPPER('" + c + "')", "NAME" + c + "CITY", "QTY" + c + "2", "(" + c + ")",
              "LEFT(" + c + ", 1)", c + "(1)", "'x" + c + "y' = 'x*'", ".T. " + c + " .F."}) {
            Survives(text, &link);
            Survives(text, nullptr);
        }
        // Byte 0 is left out of the literal check because any text holding it is refused (see
        // ZeroByte).
        if (b == 0) continue;
        // Inside a literal every byte but its own delimiter stays as written.
        const char* delimiters[] = {"'", "\"", "[]"};
        for (const char* delimiter : delimiters) {
            const char open = delimiter[0];
            // "[]" has different opening and closing characters; the one-character delimiters use
            // the same character for both.
            const char close = delimiter[1] != 0 ? delimiter[1] : delimiter[0];
            // The closing delimiter would end the literal early, so that byte is skipped for that
            // delimiter.
            if (static_cast<char>(b) == close) continue;
            const TEvaluated value = Evaluate(std::string(1, open) + "ab" + c + "cd" + close);
            EXPECT_EQ(value.Type, rtText);
            EXPECT_EQ(value.Text(), "ab" + c + "cd");
        }
    }
}

// A small generator with a fixed seed, so every run checks the same texts.
class TPieces {
public:
    explicit TPieces(uint32_t Seed) : State(Seed) {}

    // The pieces mix openers that may never close, operators and their synonyms, names of the
    // link's fields and functions, numbers near the limits (65535, 1E300), skipped characters and
    // reserved words.
    std::string Next() {
        static const char* const pieces[] = {
            "(",
            ")",
            ",",
            "'",
            "\"",
            "[",
            "]",
            "{",
            "}",
            "+",
            "-",
            "*",
            "/",
            "^",
            "**",
            "=",
            "==",
            "#",
            "<>",
            "!=",
            "<",
            ">",
            "<=",
            ">=",
            "!",
            ".AND.",
            ".OR.",
            ".NOT.",
            ".T.",
            ".F.",
            " ",
            "  ",
            "NAME",
            "CITY",
            "QTY",
            "AMOUNT",
            "BORN",
            "ACTIVE",
            "NOTES",
            "T",
            "NAME->CITY",
            "0",
            "1",
            "-1",
            "2.5",
            "1E300",
            "99999",
            "65535",
            "'abc'",
            "'  '",
            "''",
            "'*'",
            "{25/12/1999}",
            "{}",
            "$",
            "UPPER(",
            "LOWER(",
            "STR(",
            "STRZERO(",
            "SUBSTR(",
            "LEFT(",
            "RIGHT(",
            "IIF(",
            "SPACE(",
            "PADC(",
            "PADL(",
            "PADR(",
            "AT(",
            "ATC(",
            "DESCEND(",
            "DTOS(",
            "DTOC(",
            "DOW(",
            "EMPTY(",
            "CHR(",
            "ASC(",
            "LEN(",
            "VAL(",
            "INT(",
            "CEILING(",
            "FLOOR(",
            "SOUNDEX(",
            "ALLTRIM(",
            "LTRIM(",
            "TRIM(",
            "RTRIM(",
            "DATE()",
            "TWICE(",
            "COUNTER()",
            "SILENT()",
            "FOO(",
            "->",
            ".",
            "EQ",
            "LIKE",
        };
        // A linear congruential step on unsigned 32-bit arithmetic; the product wraps modulo 2^32,
        // which is defined for unsigned types.
        State = State * 1664525u + 1013904223u;
        // The low 8 bits are dropped because in a power-of-two-modulus generator they repeat with
        // short periods; the rest is reduced modulo the piece count.
        return pieces[(State >> 8) % (sizeof pieces / sizeof pieces[0])];
    }

    // Advances the same state as Next, so lengths and pieces are drawn from one fixed sequence.
    uint32_t Below(uint32_t n) {
        State = State * 1664525u + 1013904223u;
        return (State >> 8) % n;
    }

private:
    uint32_t State;
};

TEST(ExprRobustness, GeneratedExpressions) {
    TestLink link;
    // The fixed seed makes every run build the same 20000 texts, so a failure can be reproduced.
    TPieces pieces(20240601);
    int compiled = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        // Below(24) gives 0 to 23, so each text has 1 to 24 pieces.
        const uint32_t count = 1 + pieces.Below(24);
        for (uint32_t k = 0; k < count; ++k)
            text += pieces.Next();
        if (Survives(text, &link)) ++compiled;
    }
    // The generator must reach the evaluator, not only the error paths.
    EXPECT_GT(compiled, 500);
}

} // namespace
} // namespace tarnis::test
