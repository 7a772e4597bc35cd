/*
 * Defines the three views' constant tables and the exact-match lookup of a tag's caption.
 */
#include "app/view_procs.h"

const TViewProcs ClgProcs{{"TITLE", "CATEGORY"}, {"TITLE", "CATEGORY"}, {"Title", "Category"}};
const TViewProcs CgrProcs{{"CATEGORY"}, {"CATEGORY"}, {"Category"}};
const TViewProcs DevProcs{{"DEVDIST"}, {"DEVDIST"}, {"Developer/Distributor"}};

std::string TViewProcs::IndexCaption(const std::string& IndexName) const {
    // Needs a caption for every tag; CgrProcs given "CATEGORY" answers "Category", given
    // "Category" answers empty.
    for (size_t i = 0; i < SortTags.size(); ++i)
        if (SortTags[i] == IndexName) return SortCaptions[i];
    return {};
}
