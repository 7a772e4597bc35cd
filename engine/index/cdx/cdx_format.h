// The compound index file's entry in the index-format registry (format_registry.h):
// extension ".CDX", many tags per file, a table's production index.
#pragma once

#include "engine/index/format_registry.h"

namespace tarnis {

const TIndexFormat& CdxIndexFormat();

} // namespace tarnis
