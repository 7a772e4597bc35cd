// Shared by the index fuzz targets (fuzz_cdx, fuzz_ntx, fuzz_ndx, fuzz_mdx): the
// input is the bytes of an index file over a fixture table; every tag is walked both
// ways, sought in and checked, and must end in an engine error or a correct answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnis::fuzz {

// Table: the fixture table (its memo file beside it, same base name) copied once
// into the work directory as TableCopy; IndexName: the file name the input is
// written to there, whose extension chooses the format.
int FuzzIndexFile(const uint8_t* Data, size_t Size, const std::string& Table,
                  const std::string& TableCopy, const std::string& IndexName);

} // namespace tarnis::fuzz
