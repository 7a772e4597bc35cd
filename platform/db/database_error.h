// The dataset framework's exceptions.
//
// EDatabaseError carries one of the framework's or a dataset's fixed English
// messages ("Cannot perform this operation on a closed dataset", "Field '%s' not
// found", ...). EAbort is the silent exception: an event handler that answers
// "abort" raises it to stop an operation without a message.
#pragma once

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarnis {

class EDatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class EAbort : public std::runtime_error {
public:
    EAbort() : std::runtime_error("Operation aborted") {}
};

// Throws EDatabaseError with Message.
[[noreturn]] void DatabaseError(const std::string& Message);
// Throws EDatabaseError with Format's one "%s" replaced by Argument.
[[noreturn]] void DatabaseErrorFmt(std::string_view Format, std::string_view Argument);

} // namespace tarnis

namespace tarnis {

// The application's error report: what the program shows the user when an error
// cannot travel to a caller (a window shows a message box with the error's text).
// Without a handler the text goes to standard error.
using TApplicationErrorHandler = std::function<void(const std::exception&)>;
void SetApplicationErrorHandler(TApplicationErrorHandler Handler);
void ShowApplicationError(const std::exception& Error);

} // namespace tarnis
