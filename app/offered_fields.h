// The fields a find or filter dialog offers from its target dataset.
#pragma once

#include "platform/db/data_set.h"

#include <string>
#include <vector>

namespace tarnis {

// The names of the dataset's data fields in their order: the visible ones, or all
// of them with ShowAllFields. Calculated fields are never offered: the engine
// cannot search or filter on them.
std::vector<std::string> OfferedFieldNames(const TDataSet& DataSet, bool ShowAllFields);

} // namespace tarnis
