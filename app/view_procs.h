// What the find and sort commands and the status bar know of each of the main
// window's three views: the fields a find offers, the index tags a sort offers and
// their captions. ClgProcs is the catalogue, CgrProcs the categories, DevProcs the
// developers/distributors:
//
//   view        SearchFields       SortTags           SortCaptions
//   ClgProcs    TITLE, CATEGORY    TITLE, CATEGORY    "Title", "Category"
//   CgrProcs    CATEGORY           CATEGORY           "Category"
//   DevProcs    DEVDIST            DEVDIST            "Developer/Distributor"
//
// FindRecord and SortRecords are the view's find and sort commands; they live with
// the dialogs (view_procs_dialogs.cpp, in radera_dialogs).
#pragma once

#include <string>
#include <vector>

class TFindDialog;
class TSortDialog;
namespace tarnis {
class TDataSource;
class TTarnisDataSet;
} // namespace tarnis

struct TViewProcs {
    std::vector<std::string> SearchFields;
    std::vector<std::string> SortTags;
    std::vector<std::string> SortCaptions; // one per tag, same order

    // The caption of a tag name, compared exactly (letter case counts: "title" has
    // none); empty for a name that is not one of SortTags.
    std::string IndexCaption(const std::string& IndexName) const;

    // Offers SearchFields on Source and shows the find dialog modally (a match
    // becomes Source's current record).
    void FindRecord(TFindDialog& Dialog, tarnis::TDataSource& Source) const;
    // Offers SortTags with their captions for Table and shows the sort dialog
    // modally (Oui orders Table by the chosen tag).
    void SortRecords(TSortDialog& Dialog, tarnis::TTarnisDataSet& Table) const;
};

extern const TViewProcs ClgProcs;
extern const TViewProcs CgrProcs;
extern const TViewProcs DevProcs;
