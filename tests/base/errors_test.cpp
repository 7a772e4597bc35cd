/*
 * Tests how engine errors become text and exceptions. EngineErrorMessage turns a code, subcode and
 * info into a message: codes with a table text give "text - info", and other codes give a generic
 * numbered form. EngineError throws ETarnisError with that message and the three values as
 * members. If EngineErrorProc has been replaced by a handler that returns, EngineError returns too
 * and nothing is thrown.
 */
#include "engine/base/errors.h"

#include <gtest/gtest.h>

namespace tarnis {
namespace {

struct MessageCase {
    int32_t Code;
    int32_t SubCode;
    const char* Info;
    const char* Expected;
};

TEST(EngineErrorMessage, TableTextsAndGenericForm) {
    // Codes 32 and 5 share one text. Without a table text, the message falls back to the numbered
    // form, with the SubCode when one is given. For 2112, the info and ">-7" follow.
    const MessageCase cases[] = {
        {2, 1107, "C:\\DATA\\RADERA.DBF", "File not found - C:\\DATA\\RADERA.DBF"},
        {32, 1107, "/d/t.dbf", "File access denied - /d/t.dbf"},
        {5, 1107, "/d/t.dbf", "File access denied - /d/t.dbf"},
        {1006, NoSubCode, "", "Formula expression cannot be translated - "},
        {1011, 1261, "AMOUNT - 123456.00", "Number too large to fit in field - AMOUNT - 123456.00"},
        {2112, NoSubCode, "C:\\DATA\\RADERA.DBF", "Tarnis Error 2112.\r C:\\DATA\\RADERA.DBF>-7"},
        {221, 1101, "", "Tarnis Error 221, SubCode 1101.\r"},
        {4711, NoSubCode, "", "Tarnis Error 4711.\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Code);
        EXPECT_EQ(EngineErrorMessage(c.Code, c.SubCode, c.Info), c.Expected);
        try {
            EngineError(c.Code, c.SubCode, c.Info);
            ADD_FAILURE() << "no exception";
        } catch (const ETarnisError& e) {
            EXPECT_STREQ(e.what(), c.Expected);
        }
    }
}

// Each listed code has a table text. The full text appears with " - x" appended, uncut. Code 221
// has no text, which is why it takes the numbered form above.
TEST(EngineErrorMessage, EveryTableTextFitsTheCutLength) {
    for (int32_t code : {2,   3,   4,   5,   12,  15,  32,   33,   100,  101,  102,  103,  104,
                         105, 106, 150, 152, 162, 183, 1001, 1002, 1003, 1004, 1005, 1006, 1011}) {
        ASSERT_NE(ErrorText(code), nullptr) << code;
        EXPECT_EQ(EngineErrorMessage(code, NoSubCode, "x"), std::string(ErrorText(code)) + " - x");
    }
    EXPECT_EQ(ErrorText(221), nullptr);
}

// Callers decide by the report's members, never by parsing the message.
TEST(ETarnisError, CarriesTheReportBesidesItsMessage) {
    // The 4711 case with SubCode −3 is thrown as "Runtime error 4711". This differs from the
    // numbered form that the same code gets with NoSubCode.
    const struct {
        int32_t Code, SubCode;
        const char* Info;
        const char* Message;
    } cases[] = {
        {2, 1107, "/d/t.dbf", "File not found - /d/t.dbf"},
        {2112, NoSubCode, "/d/t.cdx", "Tarnis Error 2112.\r /d/t.cdx>-7"},
        {4711, -3, "", "Runtime error 4711"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Code);
        try {
            EngineError(c.Code, c.SubCode, c.Info);
            ADD_FAILURE() << "no exception";
        } catch (const ETarnisError& e) {
            EXPECT_STREQ(e.what(), c.Message);
            EXPECT_EQ(e.Code, c.Code);
            EXPECT_EQ(e.SubCode, c.SubCode);
            EXPECT_EQ(e.Info, c.Info);
        }
    }
    // An error built from a message alone has Code 0, SubCode NoSubCode and empty Info.
    const ETarnisError own("Cannot find index tag X");
    EXPECT_STREQ(own.what(), "Cannot find index tag X");
    EXPECT_EQ(own.Code, 0);
    EXPECT_EQ(own.SubCode, NoSubCode);
    EXPECT_TRUE(own.Info.empty());
}

TEST(EngineErrorProc, ReplacementThatReturnsLetsTheCallerGoOn) {
    // seen is static so the lambda can write to it without capturing anything. Once the saved
    // handler is restored, EngineError throws again.
    static int32_t seen = 0;
    const TEngineErrorProc saved = EngineErrorProc;
    EngineErrorProc = [](int32_t Code, int32_t, std::string_view) { seen = Code; };
    EXPECT_NO_THROW(EngineError(1002, 1207, "t"));
    EngineErrorProc = saved;
    EXPECT_EQ(seen, 1002);
    EXPECT_THROW(EngineError(1002, 1207, "t"), ETarnisError);
}

} // namespace
} // namespace tarnis
