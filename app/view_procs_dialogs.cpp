// The views' find and sort commands: one implementation for the three tables of
// view_procs.cpp.
#include "app/find_dialog.h"
#include "app/sort_dialog.h"
#include "app/view_procs.h"

void TViewProcs::FindRecord(TFindDialog& Dialog, tarnis::TDataSource& Source) const {
    Dialog.SearchFields = SearchFields;
    Dialog.TargetSource = &Source;
    Dialog.ShowModal();
}

void TViewProcs::SortRecords(TSortDialog& Dialog, tarnis::TTarnisDataSet& Table) const {
    Dialog.SortTags = SortTags;
    Dialog.SortCaptions = SortCaptions;
    Dialog.TargetTable = &Table;
    Dialog.ShowModal();
}
