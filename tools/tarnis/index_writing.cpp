#include "tools/tarnis/index_writing.h"

#include "engine/base/errors.h"
#include "platform/code_page.h"
#include "platform/file_names.h"
#include "tools/tarnis/index_files.h"
#include "tools/tarnis/options.h"

namespace tarnis::tool {

namespace {

// Raises the engine's error for a file that did not open: 2112 when it is damaged,
// else "File not found" with the name as the index file looked for it (beside the
// table when bare).
void CheckOpened(const TVobjIndexFile& File, const TVO_dBaseFld& Table, const std::string& Name) {
    if (File.Valid) return;
    std::string shown = Name;
    if (ExtractFilePath(shown).empty())
        shown = ExtractFilePath(Table.FileName) + AnsiUpperCase(shown);
    if (File.DiskFile) shown = File.DiskFile->FileName;
    EngineError(File.HeaderDamaged ? ec::IndexDamaged : 2, NoSubCode, shown);
}

// The file of a format of many tags, opened read-write for exclusive use; made
// empty when it is missing and Create is set.
std::unique_ptr<TVobjIndexFile> OpenMultiTag(TVO_dBaseFld& Table, const std::string& Name,
                                             bool Create) {
    const IndexFileName index = ResolveIndexName(Name);
    if (index.Format.Tags != TTagsPerFile::Many)
        throw UsageError("not an index file of many tags: " + Name);
    std::unique_ptr<TVobjIndexFile> file = index.Format.Open(&Table, index.Name, true, false);
    if (Create && !file->Valid && !file->DiskFile) file = index.Format.Create(&Table, index.Name);
    CheckOpened(*file, Table, index.Name);
    return file;
}

} // namespace

std::unique_ptr<TVobjIndexFile> OpenIndexForWriting(TVO_dBaseFld& Table, const std::string& Name) {
    return OpenMultiTag(Table, Name, false);
}

std::unique_ptr<TVobjIndexFile> WriteTag(TVO_dBaseFld& Table, const std::string& Name,
                                         const TTagDefinition& Tag) {
    const IndexFileName index = ResolveIndexName(Name);
    if (index.Format.Tags == TTagsPerFile::One) {
        std::unique_ptr<TVobjIndexFile> file = index.Format.CreateForTag(&Table, index.Name, Tag);
        if (!file->Valid || file->TagCount() == 0)
            throw ETarnisError("Cannot create index tag " + Tag.Name);
        return file;
    }
    std::unique_ptr<TVobjIndexFile> file = OpenMultiTag(Table, Name, true);
    if (!file->CreateTag(Tag.Name, Tag.KeyExpr, Tag.ForExpr, Tag.Ascending, Tag.Unique))
        throw ETarnisError("Cannot create index tag " + Tag.Name);
    return file;
}

} // namespace tarnis::tool
