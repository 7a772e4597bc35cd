#include "platform/db/database_error.h"

namespace tarnis {

void DatabaseError(const std::string& Message) {
    throw EDatabaseError(Message);
}

void DatabaseErrorFmt(std::string_view Format, std::string_view Argument) {
    std::string message(Format);
    if (const size_t at = message.find("%s"); at != std::string::npos)
        message.replace(at, 2, Argument);
    throw EDatabaseError(message);
}

} // namespace tarnis
