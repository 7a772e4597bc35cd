/*
 * Runs one index-file input. The bytes are written to the work directory under IndexName, a fresh
 * handler opens a copy of the fixture table and that file as its index, and each tag, in global
 * number order, is walked top to bottom and back, sought with "M", and given a tree check. An
 * engine, expression or conversion error inside one tag is caught so the next tag still runs. An
 * engine or expression error while opening ends the input.
 */
#include "fuzz/fuzz_index.h"

#include "engine/base/errors.h"
#include "engine/expr/expression.h"
#include "engine/handler/table_handler.h"
#include "engine/index/index_file.h"
#include "engine/index/tree_checker.h"
#include "fuzz/fuzz_support.h"
#include "platform/format_settings.h"

#include <filesystem>
#include <map>

namespace tarnis::fuzz {

namespace {

// The fixture table and its memo file, copied once into the work directory.
std::string TablePath(const std::string& Table, const std::string& TableCopy) {
    // Keyed by TableCopy alone, so each copy name is made once per process. A later call with the
    // same TableCopy and another Table gets the first copy back.
    static std::map<std::string, std::string> copies;
    const auto found = copies.find(TableCopy);
    if (found != copies.end()) return found->second;
    namespace fs = std::filesystem;
    const fs::path to = fs::path(WorkDirectory()) / TableCopy;
    fs::copy_file(Table, to, fs::copy_options::overwrite_existing);
    for (const char* extension : {".fpt", ".FPT", ".dbt", ".DBT"}) {
        fs::path memo = Table;
        memo.replace_extension(extension);
        if (!fs::exists(memo)) continue;
        // The memo copy takes the table copy's base name with the memo's own extension, so the
        // table finds it beside itself.
        fs::path target = to;
        target.replace_extension(extension);
        fs::copy_file(memo, target, fs::copy_options::overwrite_existing);
    }
    return copies[TableCopy] = to.string();
}

} // namespace

int FuzzIndexFile(const uint8_t* Data, size_t Size, const std::string& Table,
                  const std::string& TableCopy, const std::string& IndexName) {
    const std::string index = WorkDirectory() + "/" + IndexName;
    WriteFile(index, std::string_view(reinterpret_cast<const char*>(Data), Size));
    try {
        TVO_dBHandler table(TablePath(Table, TableCopy), false, false);
        // A nonzero answer from OpenIndex ends this input without walking any tag.
        if (table.OpenIndex(index) != 0) return 0;
        for (int32_t n = 1; TVobjIndexTag* tag = table.TagByGlobalNumber(n); ++n) {
            try {
                table.SelectTag(tag->TagName, false);
                // One counter serves both walks: the forward walk stops after 400 steps, and the
                // backward walk stops when the total reaches 800. This bounds a walk that never
                // reaches an end.
                int32_t steps = 0;
                for (table.GoToRecord(MoveTop); !table.AtEof && steps < 400;
                     table.GoToRecord(MoveNext))
                    ++steps;
                for (table.GoToRecord(MoveBottom); !table.AtBof && steps < 800;
                     table.GoToRecord(MovePrior))
                    ++steps;
                table.SeekKey("M");
                const TVobjIndexCheck check(*tag, true);
            } catch (const ETarnisError&) {
            } catch (const ETarnisExpression&) {
            } catch (const EConvertError&) {
            }
        }
    } catch (const ETarnisError&) {
    } catch (const ETarnisExpression&) {
    }
    return 0;
}

} // namespace tarnis::fuzz
