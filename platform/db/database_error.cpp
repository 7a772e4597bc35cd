/*
 * Throws the framework's database errors, and sends errors that cannot reach a caller to one
 * process-wide handler, or to standard error when none is set.
 */
#include "platform/db/database_error.h"

#include <cstdio>

namespace tarnis {

void DatabaseError(const std::string& Message) {
    throw EDatabaseError(Message);
}

void DatabaseErrorFmt(std::string_view Format, std::string_view Argument) {
    std::string message(Format);
    // Only the first "%s" is replaced; a format without one is thrown unchanged.
    if (const size_t at = message.find("%s"); at != std::string::npos)
        message.replace(at, 2, Argument);
    throw EDatabaseError(message);
}

namespace {

TApplicationErrorHandler& ErrorHandler() {
    // Created on first call, so a handler can be set from any point of program start-up.
    static TApplicationErrorHandler handler;
    return handler;
}

} // namespace

void SetApplicationErrorHandler(TApplicationErrorHandler Handler) {
    ErrorHandler() = std::move(Handler);
}

void ShowApplicationError(const std::exception& Error) {
    if (ErrorHandler())
        ErrorHandler()(Error);
    else
        std::fprintf(stderr, "%s\n", Error.what());
}

} // namespace tarnis
