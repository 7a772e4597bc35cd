// tarnis structure TABLE
// Prints the table's structure as the arguments of `tarnis create` on one line --
// "--format F [--codepage N] --field NAME:TYPE:LEN[:DEC]..." -- so that
// `tarnis create NEW.DBF $(tarnis structure OLD.DBF)` makes an empty table of the
// same fields. The format is the first of create's formats that writes the table's
// version byte with its field types (table_formats.h); the code page is given when
// the header marks one the engine knows.
#include "engine/table/language_driver.h"
#include "tools/tarnis/commands.h"
#include "tools/tarnis/options.h"
#include "tools/tarnis/record_input.h"
#include "tools/tarnis/table_formats.h"
#include "tools/tarnis/tool_table.h"

#include <cstdio>
#include <iostream>
#include <stdexcept>

namespace tarnis::tool {

int CommandStructure(const Args& args) {
    const Options options(args, {}, {});
    options.ExpectPositional(1, "TABLE");
    const auto table = OpenTable(options.Positional()[0], TableUse::Reading);
    std::vector<TFieldDescriptor> fields;
    for (int32_t no = 1; no <= table->FieldCount; ++no)
        fields.push_back({table->FieldName(no), table->FieldType(no), table->FieldLength(no),
                          table->FieldDecimals(no)});
    const TableFormat* format = TableFormatOf(table->Version, fields);
    if (format == nullptr) {
        char version[8];
        std::snprintf(version, sizeof version, "0x%02X", table->Version);
        throw std::runtime_error(std::string("tarnis: create makes no table of version ") +
                                 version + " with these field types");
    }
    std::string line = "--format " + std::string(format->Name);
    if (const auto page = CodePageOfLanguageDriver(table->Header[LanguageDriverOffset]))
        line += std::string(" --codepage ") + CodePageName(*page);
    for (const TFieldDescriptor& field : fields)
        line += " --field " + FieldArgument(field);
    std::cout << line << '\n';
    return 0;
}

} // namespace tarnis::tool
