// tarnis: the storage engine's command-line tool.
//
// Exit status: 0 success; 1 the engine failed (its message on standard error);
// 2 a usage error.
#include "engine/base/errors.h"
#include "engine/index/format_registry.h"
#include "engine/index/index_file.h"
#include "platform/format_settings.h"
#include "tools/tarnis/commands.h"
#include "tools/tarnis/index_files.h"
#include "tools/tarnis/options.h"
#include "tools/tarnis/tool_table.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace {

// The help text carries @FORMATS@, @DEFAULT@ and @PRODUCTION@ marks, which Usage fills from the
// registered index formats each time it is called, so this template is never printed as it stands.
constexpr std::string_view UsageTemplate = R"(usage: tarnis COMMAND [ARGS]

Commands:
  info TABLE [--index FILE]...
                              the table's header facts and fields, and each index
                              file's tags (key, FOR, type, order, uniqueness,
                              number of keys)
  list TABLE [--deleted] [--json|--csv] [--codepage 850|1252|437|latin1]
             [--index FILE]... [--tag NAME] [--filter EXPR] [--range LOW HIGH]
                              the records in file order, or in the order of the
                              tag (within the key range LOW..HIGH), those for which
                              the filter expression is true; deleted records only
                              with --deleted (and then marked); --json prints one
                              object per line, --csv a header row of field names
                              and one row per record (RFC 4180; with --deleted a
                              first column "deleted"); text is decoded from the
                              stored bytes by --codepage (default: the code page
                              the table's header marks, else 850)
  seek TABLE [--index FILE] --tag NAME KEY [--soft] [--codepage ...]
                              looks KEY up in the tag (text, a number, or a date as
                              yyyymmdd): "found=true|false recno=N"; without a match
                              recno is 0, or with --soft the next greater key's
  seek TABLE [--index FILE] --tag NAME --keys FILE [--soft] [--codepage ...]
                              the same for every line of FILE (an empty line is
                              the empty key), one result line per key, in one
                              process
  memo TABLE RECNO FIELD      one memo's stored text, as raw bytes
  import TABLE [--index FILE]... [--codepage ...] [--shared] [--protocol 0-3]
         [--csv] FILE|-       appends one record per JSON line (the form list --json
                              prints; absent fields blank), or with --csv per row
                              of a CSV file (the form list --csv prints; checked
                              whole before the first record goes in), keeping
                              every index current; --shared opens the table for
                              sharing with other processes, with the lock protocol
                              given: "N records added"
  create TABLE --field NAME:TYPE[:LEN[:DEC]]... [--format dbase3|dbase4|foxpro|vfp]
         [--memo dbt|fpt] [--codepage 437|850|1252]
  create TABLE --like OTHER [--codepage ...]
                              makes a new empty table (and its memo file when a
                              field is M or G) of the fields given, or of the
                              structure of another table; default format foxpro
                              (--memo dbt alone: dbase3); never replaces a table
  structure TABLE             the table's format and fields as arguments of create
  delete TABLE (RECNO... | --filter EXPR) [--index FILE]...
  recall TABLE (RECNO... | --filter EXPR) [--index FILE]...
                              marks the records deleted, or takes the mark away,
                              keeping every index current: "N records deleted"
  replace TABLE FIELD=VALUE... (RECNO... | --filter EXPR) [--deleted]
          [--index FILE]... [--codepage ...]
                              stores the values (read as import reads CSV cells;
                              FIELD= blanks the field) in the records given, or
                              those the filter accepts (deleted ones only with
                              --deleted), keeping every index current: "N records
                              replaced"
  pack TABLE [--index FILE]...
                              removes the deleted records and rebuilds the indexes
  check TABLE [--index FILE]...
                              verifies every tag against the table; exit status 1
                              with a report of what is wrong
  index TABLE FILE TAG KEY [--for EXPR] [--unique] [--descending]
        [--codepage ...]      builds the tag from the table into the index
                              file (made when missing), replacing a tag of that
                              name: "TAG: N keys"
  reindex TABLE [--index FILE]...
                              rebuilds every tag of the files: "FILE TAG: N keys"
                              per tag; a progress bar on a terminal
  deltag TABLE FILE TAG       removes the tag from the index file
  eval TABLE EXPR [--deleted] [--codepage ...]
                              evaluates the xBase expression for every record:
                              one line "recno<TAB>value" per record (dates as
                              yyyymmdd, logicals as .T./.F.)

Index files: FILE names an index file of the formats @FORMATS@; a name
without extension is a @DEFAULT@ file. A table whose header marks a production
index (the @PRODUCTION@ file of the table's name beside it, whatever the letter
case) has it opened as other xBase programs do: import, pack, delete, recall and
replace keep it current beside the files given with --index; info, list --tag,
seek, check and reindex use it when no --index is given.

Options:
  --no-production             leaves the production index closed
  --help                      this text

Exit status: 0 success, 1 the engine reported an error, 2 usage error.
)";

// The help text with the registered index formats in place of its @...@ marks.
std::string Usage() {
    using namespace tarnis;
    // Each mark is paired with its replacement: the extensions of every registered format, the
    // default format's extension, and the production index extensions joined with " or ".
    const std::pair<std::string_view, std::string> marks[] = {
        {"@FORMATS@", IndexExtensionList(IndexFormats())},
        {"@DEFAULT@", std::string(tarnis::tool::DefaultIndexFormat().Extension)},
        {"@PRODUCTION@", IndexExtensionList(ProductionIndexFormats(), " or ")},
    };
    std::string text(UsageTemplate);
    // Every occurrence of each mark is replaced. The search resumes after the inserted value (at +
    // value.size()), so text just put in is never searched again, and a value that happened to
    // contain its own mark could not make the loop run forever.
    for (const auto& [mark, value] : marks)
        for (size_t at = text.find(mark); at != std::string::npos;
             at = text.find(mark, at + value.size()))
            text.replace(at, mark.size(), value);
    return text;
}

} // namespace

// Dispatches on the first argument to a command function that receives only the remaining
// arguments, and turns exceptions into the exit status. A command that returns normally chooses
// its own status.
int main(int argc, char** argv) {
    using namespace tarnis::tool;
    // The arguments without the program name.
    const Args all(argv + 1, argv + argc);
    // With no arguments at all, the help goes to standard error as a usage error with status 2,
    // while an explicit request for help prints it on standard output with status 0.
    if (all.empty()) {
        std::cerr << Usage();
        return 2;
    }
    // --help anywhere, even after a command and its options, wins over running the command,
    // whereas "help" counts only as the first word.
    if (std::find(all.begin(), all.end(), "--help") != all.end() || all[0] == "help") {
        std::cout << Usage();
        return 0;
    }
    // Command names map to functions that take the command's own arguments. The std::map lookup is
    // exact and case-sensitive, so "List" is an unknown command.
    const std::map<std::string, int (*)(const Args&)> commands = {
        {"info", CommandInfo},           {"list", CommandList},        {"memo", CommandMemo},
        {"eval", CommandEval},           {"import", CommandImport},    {"pack", CommandPack},
        {"check", CommandCheck},         {"seek", CommandSeek},        {"index", CommandIndex},
        {"reindex", CommandReindex},     {"deltag", CommandDeleteTag}, {"create", CommandCreate},
        {"structure", CommandStructure}, {"delete", CommandDelete},    {"recall", CommandRecall},
        {"replace", CommandReplace}};
    // The lookup is made outside the try block, but the unknown-name test throws inside it, so
    // that it takes the same path (message, help text, status 2) as usage errors raised by the
    // commands.
    const auto command = commands.find(all[0]);
    try {
        if (command == commands.end()) throw UsageError("unknown command " + all[0]);
        // For example, "tarnis list t.dbf --json" calls CommandList with {"t.dbf", "--json"}.
        return command->second(Args(all.begin() + 1, all.end()));
    } catch (const UsageError& e) {
        std::cerr << "tarnis: " << e.what() << "\n\n" << Usage();
        return 2;
    } catch (const std::exception& e) {
        // Engine messages may hold a carriage return before the file name.
        std::string message = e.what();
        // Each carriage return becomes a line break, so the file name begins a line of its own
        // instead of sending a terminal's cursor back over the start of the message.
        std::replace(message.begin(), message.end(), '\r', '\n');
        std::cerr << message << '\n';
        // The two dynamic_cast tests are independent of each other and add lines only for error
        // types that carry more detail, so one catch clause handles every std::exception.
        if (const auto* explained = dynamic_cast<const ExplainedError*>(&e))
            std::cerr << "tarnis: " << explained->Advice() << '\n';
        if (const auto* tag = dynamic_cast<const tarnis::ETarnisTagExpression*>(&e))
            std::cerr << "tarnis: in the key or FOR expression of tag " << tag->TagName
                      << " of the index file " << tag->FileName << '\n';
        // Any engine or runtime failure derived from std::exception ends here with status 1.
        // Exceptions not derived from std::exception are not caught.
        return 1;
    }
}
