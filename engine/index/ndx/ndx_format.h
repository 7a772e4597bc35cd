// The single-key index file's entry in the index-format registry
// (format_registry.h): extension ".NDX", one tag per file, never a production index.
#pragma once

#include "engine/index/format_registry.h"

namespace tarnis {

const TIndexFormat& NdxIndexFormat();

} // namespace tarnis
