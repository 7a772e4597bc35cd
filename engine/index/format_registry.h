// The index-format registry: every index file format the engine reads and writes,
// described once, chosen by file extension. Everything above the formats (the table
// handler, the tools, the catalogue generator) reaches a format only through this
// header and the framework's classes (index_file.h); no code outside a format's
// folder names its extension or its classes.
//
// A format is a folder of engine/index (cdx/ for the compound file) that derives
// from TVobjIndexFile and TVobjIndexTag and offers one descriptor, TIndexFormat,
// through a function of its own (CdxIndexFormat in cdx/cdx_format.h). Opening,
// creating and building go through the descriptor and the file object it gives:
//   open       Open, the file as it is on disk;
//   create     Create for a format of many tags (an empty file, then CreateTag for
//              each tag), CreateForTag for a format of one tag (the file is made
//              with its one tag, built from the table);
//   build      TVobjIndexFile::CreateTag defines a tag and builds it from the table,
//              RebuildAll rebuilds every tag, DeleteTag removes one.
//
// Adding a format:
//   1. its folder engine/index/<name>/ with its file and tag classes and a function
//      that returns its TIndexFormat (extension upper case with the dot, tags per
//      file, whether it can be a production index, and its operations: Open, and
//      Create or CreateForTag as its kind needs);
//   2. one line in registered_formats.cpp, which includes the folder's header and
//      lists the descriptor, and its folder's library linked to
//      tarnis_index_formats in engine/CMakeLists.txt.
// The order of the list matters where a choice is made: the first production-index
// format is the one a new production index is made in and the one a bare index name
// refers to in the tools.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarnis {

class TVO_dBaseFld;
class TVobjIndexFile;

// The extension an index name without one gets when the table handler (and the
// dataset above it) opens it, as in other xBase programs.
constexpr const char* DefaultIndexExtension = ".NDX";

// How many tags one file of a format holds.
enum class TTagsPerFile : uint8_t {
    One,  // the file is the tag: made with its key, never holds another
    Many, // a compound or multiple file: tags are added and removed by name
};

// The definition of a tag, as CreateTag takes it.
struct TTagDefinition {
    std::string Name;
    std::string KeyExpr;
    std::string ForExpr; // empty: every record
    bool Ascending = true;
    bool Unique = false;
};

// One index file format. Every operation gives a file object whose Valid says
// whether the file was found (or made) and its structure read; HeaderDamaged says
// why not when the file exists. A name without extension gets Extension; a name
// without directory lies beside the table.
struct TIndexFormat {
    // Upper case, with the dot (".CDX").
    std::string_view Extension;
    TTagsPerFile Tags;
    // Whether a file of the format can be a table's production index: the one file
    // of the table's base name that other xBase programs open with the table when
    // its header says it has one.
    bool ProductionIndex;

    // Opens an existing file for the table (none: no table link), read-write or
    // read-only, for shared or exclusive use. A missing file gives an object with
    // Valid false and no DiskFile.
    std::unique_ptr<TVobjIndexFile> (*Open)(TVO_dBaseFld* Table, const std::string& Name,
                                            bool ReadWrite, bool Shared);
    // TTagsPerFile::Many: makes the file anew and empty (replacing a file of that
    // name), read-write and for exclusive use; tags are then added with CreateTag.
    // Null for a format of one tag.
    std::unique_ptr<TVobjIndexFile> (*Create)(TVO_dBaseFld* Table, const std::string& Name);
    // TTagsPerFile::One: makes the file anew (replacing a file of that name),
    // read-write and for exclusive use, holding the tag built from the table, its
    // key defined on the table's current record. Null for a format of many tags.
    std::unique_ptr<TVobjIndexFile> (*CreateForTag)(TVO_dBaseFld* Table, const std::string& Name,
                                                    const TTagDefinition& Tag);
};

// Every registered format, in the order of registered_formats.cpp.
const std::vector<const TIndexFormat*>& IndexFormats();

// The format whose extension ("." included) equals Extension, ignoring letter
// case; nullptr when no format has it.
const TIndexFormat* IndexFormatOfExtension(std::string_view Extension);

// The format of a file by the extension of its name, ignoring letter case; nullptr
// for a name without extension or with one no format has.
const TIndexFormat* IndexFormatOfFile(const std::string& FileName);

// The formats whose file can be a table's production index, in the list's order.
const std::vector<const TIndexFormat*>& ProductionIndexFormats();

// The registered extensions of the formats, in the list's order, separated by
// Separator (", " gives ".CDX, .NTX"): for messages and help texts.
std::string IndexExtensionList(const std::vector<const TIndexFormat*>& Formats,
                               std::string_view Separator = ", ");

} // namespace tarnis
