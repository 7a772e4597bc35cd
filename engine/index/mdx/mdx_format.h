// The multiple index file's entry in the index-format registry (format_registry.h):
// extension ".MDX", many tags per file, a table's production index.
#pragma once

#include "engine/index/format_registry.h"

namespace tarnis {

const TIndexFormat& MdxIndexFormat();

} // namespace tarnis
