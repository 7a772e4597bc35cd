// The engine's error model.
//
// Every failing engine operation ends in EngineError (Code, SubCode, Info), which
// calls the replaceable handler EngineErrorProc. The default handler turns the code
// into a message and throws ETarnisError (carrying Code, SubCode and Info); a handler
// that returns instead lets the failed operation continue with the object's
// ErrorCode still set.
//
// How an operation tells its caller that it failed -- one rule for the whole engine:
//   - A fault (a file that cannot be opened, read or written, a damaged header or
//     node, an invalid field name or value, an expression that cannot be compiled
//     or evaluated) is reported through ReportError/EngineError and so, with the
//     default handler, raised as ETarnisError or ETarnisExpression. The object's
//     ErrorCode keeps the code for a handler that returns.
//   - An outcome that is not a fault answers in the result, never by an exception:
//     a lock another process holds (false), a short read (a smaller count), a
//     seek or search that finds nothing (false, 0 or -1), an index file already
//     open (-1), a field number out of range (the neutral value: 0, false, "").
//     Such answers are documented with each operation.
//   - A result of true/false from a putter or writer (PutTextN, PutNumberN, ...)
//     is false exactly when the operation reported a fault and the handler returned,
//     or when it did nothing (a field number out of range, PutDateN on a field
//     that is not a date): it never hides a report.
//   - Code that catches an engine error to carry on (a build that names the failing
//     record, the tool's advice) decides by ETarnisError::Code, not by the text.
//
// Codes below 1000 are operating-system error numbers (2 file not found, 5 access
// denied, 32 sharing violation, 33 lock violation, ...) or the engine's own uses of
// them; codes from 1001 up are engine codes. Sub-codes name the failing operation;
// NoSubCode (-7) means there is none.
//
// Message forms:
//   code in the table:     "<text> - <info>"   (text + " - " cut to 43 characters)
//   code not in the table: "Tarnis Error <code>[, SubCode <sub>].\r[ <info>><sub>]"
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarnis {

constexpr int32_t NoSubCode = -7;

// Engine codes (the operating-system numbers are in platform/os_file.h).
namespace ec {
constexpr int32_t InvalidFileAccess = 12;
constexpr int32_t FileNotAssigned = 102;
constexpr int32_t ShortRead =
    221; // a read returned fewer bytes than asked; never reported by ReadAt
constexpr int32_t HeaderInvalid = 1001;
constexpr int32_t BeyondEof = 1002;
constexpr int32_t FieldNameInvalid = 1003;
constexpr int32_t FieldTypeIncorrect = 1004;
constexpr int32_t MemoFormat = 1005;
constexpr int32_t ExpressionUntranslatable = 1006;
constexpr int32_t NumberTooLarge = 1011;
} // namespace ec

// The engine's exception. Besides its message it carries the report it came from, so
// that callers decide by Code, not by the text: a report's code, sub-code and info, or
// Code 0, SubCode NoSubCode and no info for a message of the engine's own ("Cannot
// find index tag ...", "Sort key length greater than 240 bytes", ...).
class ETarnisError : public std::runtime_error {
public:
    explicit ETarnisError(const std::string& Message) : std::runtime_error(Message) {}
    explicit ETarnisError(const char* Message) : std::runtime_error(Message) {}
    // The report's message as DefaultEngineError words it, with its members.
    ETarnisError(int32_t Code, int32_t SubCode, std::string_view Info);
    // Another message for a report (a run-time error, a message with advice added).
    ETarnisError(const std::string& Message, int32_t Code, int32_t SubCode, std::string_view Info)
        : std::runtime_error(Message), Code(Code), SubCode(SubCode), Info(Info) {}

    int32_t Code = 0;
    int32_t SubCode = NoSubCode;
    std::string Info;
};

// Info is the report's text (a file name, a field name, ...); empty when absent.
using TEngineErrorProc = void (*)(int32_t Code, int32_t SubCode, std::string_view Info);

// The handler EngineError calls; DefaultEngineError unless replaced.
extern TEngineErrorProc EngineErrorProc;

void EngineError(int32_t Code, int32_t SubCode, std::string_view Info);
// Builds the message (forms above) and throws ETarnisError. A negative sub-code
// other than NoSubCode denotes a run-time error numbered Code and is thrown as
// ETarnisError "Runtime error <code>".
[[noreturn]] void DefaultEngineError(int32_t Code, int32_t SubCode, std::string_view Info);
// The message DefaultEngineError throws for these arguments.
std::string EngineErrorMessage(int32_t Code, int32_t SubCode, std::string_view Info);
// The table text of a code, or nullptr when the code has none.
const char* ErrorText(int32_t Code);

} // namespace tarnis
