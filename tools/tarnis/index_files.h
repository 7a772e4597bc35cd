// Index files for the tarnis tool: which files a command opens, opened in the table
// handler (so that it orders, filters and keeps them current), and their tags found
// by name.
//
// An index file's format is the registered format of its extension
// (format_registry.h); a name without extension names a file of the first
// production-index format. The table's production index — the file of the table's
// base name with the extension of a production-index format, beside the table,
// whatever the letter case of its name — is opened as other xBase programs open it:
// whenever the table's header marks one, unless --no-production is given. Commands
// that change records (import, pack) open it beside the files given with --index, so
// that it stays current; the others use it when no --index is given.
#pragma once

#include "engine/index/format_registry.h"
#include "engine/index/index_file.h"
#include "tools/tarnis/options.h"
#include "tools/tarnis/tool_table.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarnis::tool {

// The option that skips the production index.
constexpr const char* NoProductionOption = "--no-production";

// An index file named on the command line: the name, with the extension of its
// format added when it has none, and the format.
struct IndexFileName {
    std::string Name;
    const TIndexFormat& Format;
};

// The format a name without extension refers to: the first production-index format.
const TIndexFormat& DefaultIndexFormat();

// The name with its format; an extension that no registered format has is a usage
// error ("unsupported index format: <name>").
IndexFileName ResolveIndexName(const std::string& name);

// The production index file of the table when its header marks one and the file
// exists; none otherwise.
std::optional<std::string> ProductionIndex(const TVO_dBaseDBF& table);

// The files a reading command uses: those given with --index, else the production
// index (unless --no-production); may be empty.
std::vector<std::string> IndexesToRead(const Options& options, const TVO_dBaseDBF& table);

// The files a command that changes records keeps current: those given with --index
// and the production index (unless --no-production). A production index that the
// header marks but that cannot be found is said on standard error.
std::vector<std::string> IndexesToKeep(const Options& options, const TVO_dBaseDBF& table);

// Opens each file in the table handler (ResolveIndexName gives its extension);
// raises the engine's error for a missing file ("File not found") or a damaged one
// (2112); an unknown extension is a usage error; a file named twice opens once.
void OpenIndexesInTable(ToolTable& table, const std::vector<std::string>& names);

// The first tag of that name (letter case ignored) in the table's index files;
// raises "Cannot find index tag <name>" when none has it, and the tag's expression
// error when its expressions could not be compiled.
TVobjIndexTag& FindTag(TVO_dBHandler& table, const std::string& name);

// The number of keys the tag holds: what its build in this process wrote, right after
// one (a million keys need not be walked again), otherwise a walk of the tag.
int32_t CountKeys(TVobjIndexTag& tag);

// Runs a bulk operation that rebuilds the open index files (pack, reindex), then
// Report. A tag that could not be built (ETagsNotBuilt) does not stop the operation:
// Report still runs, then that error ends the command.
void RunRebuilding(const std::function<void()>& Operation, const std::function<void()>& Report);

} // namespace tarnis::tool
