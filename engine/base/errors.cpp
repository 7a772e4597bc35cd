/*
 * Maps engine error codes to message text and sends every report through a handler that can be
 * replaced. EngineError forwards to EngineErrorProc. The default handler, DefaultEngineError,
 * builds the message with EngineErrorMessage, which looks the code up in a fixed table through
 * ErrorText. It then throws ETarnisError carrying the code, sub-code and info.
 */
#include "engine/base/errors.h"

#include <iterator>

namespace tarnis {

namespace {

// One table row pairs an error code with its message text.
struct TErrorText {
    int32_t Code;
    const char* Text;
};

// Searched in this order; the first row with the code wins.
constexpr TErrorText ErrorTexts[] = {
    {2, "File not found"},
    {3, "Path not found"},
    {4, "Too many open files"},
    {5, "File access denied"},
    {12, "Invalid file access code"},
    {15, "Invalid drive number"},
    {32, "File access denied"},
    {33, "Record locked by another user"},
    {100, "Disk read error"},
    {101, "Disk write error"},
    {102, "File not assigned"},
    {103, "File not open"},
    {104, "File not open for input"},
    {105, "File not open for output"},
    {106, "Invalid numeric format"},
    {150, "Disk is write-protected"},
    {152, "Drive not ready"},
    {162, "Hardware failure"},
    {183, "File already exists"},
    {1001, "dBase DBF file header invalid"},
    {1002, "dBase record request beyond EOF"},
    {1003, "dBase field name is invalid"},
    {1004, "dBase field is of incorrect type"},
    {1005, "dBase memo record has format error"},
    {1006, "Formula expression cannot be translated"},
    {1011, "Number too large to fit in field"},
};
// Pins the row count, so adding or removing a row fails to compile until this number is changed
// too.
static_assert(std::size(ErrorTexts) == 26);

// Longest part that the table text plus its " - " separator may take before Info is appended.
constexpr size_t MaxTextPart = 43;

} // namespace

// Starts as the default handler; assigning another function reroutes every EngineError call.
TEngineErrorProc EngineErrorProc = DefaultEngineError;

// Returns only when the installed handler returns; the default one never does.
void EngineError(int32_t Code, int32_t SubCode, std::string_view Info) {
    EngineErrorProc(Code, SubCode, Info);
}

// Linear search over the table. Codes 5 and 32 share one text.
const char* ErrorText(int32_t Code) {
    for (const auto& row : ErrorTexts)
        if (row.Code == Code) return row.Text;
    return nullptr;
}

std::string EngineErrorMessage(int32_t Code, int32_t SubCode, std::string_view Info) {
    // Table form: code 2 with Info "a.dbf" gives "File not found - a.dbf", since "File not found -
    // " is 17 characters and is not cut.
    if (const char* text = ErrorText(Code)) {
        std::string message = std::string(text) + " - ";
        if (message.size() > MaxTextPart) message.resize(MaxTextPart);
        message += Info;
        return message;
    }
    // Fallback form: code 7, SubCode 3, Info "x" gives "Tarnis Error 7, SubCode 3.\r x>3".
    std::string message = "Tarnis Error " + std::to_string(Code);
    if (SubCode != NoSubCode) message += ", SubCode " + std::to_string(SubCode);
    message += ".\r";
    if (!Info.empty()) {
        message += ' ';
        message += Info;
        // The sub-code is appended whenever Info is present, so NoSubCode shows as ">-7".
        message += '>' + std::to_string(SubCode);
    }
    return message;
}

// Delegates to the message constructor, so the text and the carried members come from the same
// arguments.
ETarnisError::ETarnisError(int32_t Code, int32_t SubCode, std::string_view Info)
    : ETarnisError(EngineErrorMessage(Code, SubCode, Info), Code, SubCode, Info) {
}

// Code 100 with SubCode -1 throws "Runtime error 100"; SubCode 0, a positive value or NoSubCode
// takes the table or fallback form.
void DefaultEngineError(int32_t Code, int32_t SubCode, std::string_view Info) {
    if (SubCode < 0 && SubCode != NoSubCode)
        throw ETarnisError("Runtime error " + std::to_string(Code), Code, SubCode, Info);
    throw ETarnisError(Code, SubCode, Info);
}

} // namespace tarnis
