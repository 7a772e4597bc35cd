// TMastData: the catalogue's data module, the one place where the program's three
// tables are configured. The windows, forms, dialogs and the report reach the tables
// only through its single instance.
//
//   dataset        table          index file     tag        source
//   RaderaTable    RADERA.DBF     RADERA.CDX     TITLE      RaderaSource
//   CategoryTable  CATEGORY.DBF   CATEGORY.CDX   CATEGORY   CategorySource
//   DevdistTable   DEVDIST.DBF    DEVDIST.CDX    DEVDIST    DevdistSource
//
// Every dataset: files in the working directory (empty DatabaseName), opened
// exclusively for reading and writing, OEM text translated, records marked deleted
// hidden, the engine's default lock protocol, user 0, the record count of the table
// header, not filtered.
//
// The declared field objects are the only fields each dataset offers, in this order:
//
//   RaderaTable    TITLE C40 "Titre", CATEGORY C30 "Catégorie", DEVELOPER C30
//                  "Développeur", DISTRIBUTR C30 "Distributeur", PLAYERS C5 "Joueurs",
//                  MEMORYBLKS C5 "Blocks Memoire", ANALOG L "Analogique", DUALSHOCK L
//                  "Dual Shock", NOTES M "Notes" (not visible)
//   CategoryTable  CATEGORY C30 "Catégorie", display width 75
//   DevdistTable   DEVDIST C30 "Développeur/Distributeur", display width 75
//
// Labels are in the program's ANSI code page (Windows-1252), like every field value.
//
// Opening (Open) opens the three in the order above and stops at the first failure,
// which leaves that dataset and the ones after it closed and reaches the caller:
//   "Cannot find file %s"                    a table or index file missing
//   "Error getting %s"                        an index file the engine cannot open
//   "Field '%s' not found"                    a declared field the table lacks
//   "Field '%s' is not of the expected type"  a declared field of another kind or
//                                             length (its label, e.g. "Titre")
// Closing (Close) closes them in the same order.
//
// A new catalogue record gets ANALOG and then DUALSHOCK false as soon as it is
// prepared (RaderaTableAfterInsert), so it is modified before the user touches it.
#pragma once

#include "dataset/tarnis_data_set.h"
#include "platform/db/data_source.h"
#include "platform/db/fields.h"

namespace tarnis {

class TMastData {
public:
    TMastData();
    ~TMastData();
    TMastData(const TMastData&) = delete;
    TMastData& operator=(const TMastData&) = delete;

    void Open();
    void Close();
    // The AfterInsert event of RaderaTable.
    void RaderaTableAfterInsert(TDataSet& DataSet);

    TTarnisDataSet RaderaTable;
    TTarnisDataSet CategoryTable;
    TTarnisDataSet DevdistTable;

    // Owned by their datasets.
    TStringField* RaderaTableTITLE;
    TStringField* RaderaTableCATEGORY;
    TStringField* RaderaTableDEVELOPER;
    TStringField* RaderaTableDISTRIBUTR;
    TStringField* RaderaTablePLAYERS;
    TStringField* RaderaTableMEMORYBLKS;
    TBooleanField* RaderaTableANALOG;
    TBooleanField* RaderaTableDUALSHOCK;
    TMemoField* RaderaTableNOTES;
    TStringField* CategoryTableCATEGORY;
    TStringField* DevdistTableDEVDIST;

    TDataSource RaderaSource;
    TDataSource CategorySource;
    TDataSource DevdistSource;
};

} // namespace tarnis
