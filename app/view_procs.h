// What the find and sort commands and the status bar know of each of the main
// window's three views: the fields a find offers, the index tags a sort offers and
// their captions. ClgProcs is the catalogue, CgrProcs the categories, DevProcs the
// developers/distributors:
//
//   view        SearchFields       SortTags           SortCaptions
//   ClgProcs    TITLE, CATEGORY    TITLE, CATEGORY    "Title", "Category"
//   CgrProcs    CATEGORY           CATEGORY           "Category"
//   DevProcs    DEVDIST            DEVDIST            "Developer/Distributor"
#pragma once

#include <string>
#include <vector>

struct TViewProcs {
    std::vector<std::string> SearchFields;
    std::vector<std::string> SortTags;
    std::vector<std::string> SortCaptions; // one per tag, same order

    // The caption of a tag name, compared exactly (letter case counts: "title" has
    // none); empty for a name that is not one of SortTags.
    std::string IndexCaption(const std::string& IndexName) const;
};

extern const TViewProcs ClgProcs;
extern const TViewProcs CgrProcs;
extern const TViewProcs DevProcs;
