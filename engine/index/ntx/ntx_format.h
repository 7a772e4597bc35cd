// The NTX index file's entry in the index-format registry (format_registry.h):
// extension ".NTX", one tag per file (named after the file), never a production index.
#pragma once

#include "engine/index/format_registry.h"

namespace tarnis {

const TIndexFormat& NtxIndexFormat();

} // namespace tarnis
