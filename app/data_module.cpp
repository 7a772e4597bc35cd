/*
 * Configures the three catalogue datasets from one settings record each, declares their fields
 * with labels converted to the program's code page, and binds a data source to each dataset.
 * Construction only configures the datasets. Open hands each dataset its index file and opens them
 * in catalogue, category, developer order, and Close closes them in the same order. The
 * AfterInsert hook sets defaults for the two logical fields of a new catalogue record.
 */
#include "app/data_module.h"

#include "platform/code_page.h"

#include <memory>
#include <string>
#include <utility>

namespace tarnis {

namespace {

// Table file, index file and index tag of one dataset, shared by Configure and OpenTable.
struct TTableSettings {
    const char* TableName;
    const char* IndexFile;
    const char* IndexName;
};

constexpr TTableSettings RaderaSettings{"RADERA.DBF", "RADERA.CDX", "TITLE"};
constexpr TTableSettings CategorySettings{"CATEGORY.DBF", "CATEGORY.CDX", "CATEGORY"};
constexpr TTableSettings DevdistSettings{"DEVDIST.DBF", "DEVDIST.CDX", "DEVDIST"};

void Configure(TTarnisDataSet& DataSet, const TTableSettings& Settings) {
    DataSet.SetDatabaseName("");
    DataSet.SetTableName(Settings.TableName);
    // Exclusive opening means another program cannot open the same files while they are open here.
    DataSet.Exclusive = true;
    DataSet.SetReadOnly(false);
    DataSet.TranslateASCII = true;
    DataSet.SetUseDeleted(false);
    DataSet.SetLockProtocol(Default);
    DataSet.SetUserID(0);
    DataSet.ExactCount = false;
    DataSet.SetFiltered(false);
    // The index file is handed over at opening (OpenTable): a closed dataset checks
    // a new index list against the files at once, and a missing file is to be
    // reported when the program opens the tables, not when it starts.
    DataSet.SetIndexName(Settings.IndexName);
}

// The labels are written in UTF-8 here and held in the program's code page.
std::string Label(const char* Utf8) {
    std::string bytes;
    // Converts the UTF-8 literal to Windows-1252 bytes, so a label such as "Catégorie" matches the
    // encoding of the field values.
    EncodeFromUtf8(Utf8, TCodePage::CP1252, bytes);
    return bytes;
}

// FieldArgs go to the field's constructor, for example the length 40 of TITLE. AddField takes
// ownership, so the returned pointer is valid only while the dataset keeps the field.
template <class Field, class... Args>
Field* Declare(TTarnisDataSet& DataSet, const char* Name, const char* Utf8Label,
               Args&&... FieldArgs) {
    auto field = std::make_unique<Field>(std::forward<Args>(FieldArgs)...);
    field->FieldName = Name;
    field->SetDisplayLabel(Label(Utf8Label));
    Field* declared = field.get();
    DataSet.AddField(std::move(field));
    return declared;
}

void OpenTable(TTarnisDataSet& DataSet, const TTableSettings& Settings) {
    // The index file is set only here, just before Open, for the reason given in Configure.
    DataSet.SetIndexFiles({Settings.IndexFile});
    DataSet.Open();
}

} // namespace

TMastData::TMastData() {
    Configure(RaderaTable, RaderaSettings);
    Configure(CategoryTable, CategorySettings);
    Configure(DevdistTable, DevdistSettings);
    // The hook captures this; TMastData cannot be copied, so the pointer stays valid for the
    // object's lifetime.
    RaderaTable.AfterInsert = [this](TDataSet& DataSet) { RaderaTableAfterInsert(DataSet); };

    RaderaTableTITLE = Declare<TStringField>(RaderaTable, "TITLE", "Titre", 40);
    RaderaTableCATEGORY = Declare<TStringField>(RaderaTable, "CATEGORY", "Catégorie", 30);
    RaderaTableDEVELOPER = Declare<TStringField>(RaderaTable, "DEVELOPER", "Développeur", 30);
    RaderaTableDISTRIBUTR = Declare<TStringField>(RaderaTable, "DISTRIBUTR", "Distributeur", 30);
    RaderaTablePLAYERS = Declare<TStringField>(RaderaTable, "PLAYERS", "Joueurs", 5);
    RaderaTableMEMORYBLKS = Declare<TStringField>(RaderaTable, "MEMORYBLKS", "Blocks Memoire", 5);
    RaderaTableANALOG = Declare<TBooleanField>(RaderaTable, "ANALOG", "Analogique");
    RaderaTableDUALSHOCK = Declare<TBooleanField>(RaderaTable, "DUALSHOCK", "Dual Shock");
    RaderaTableNOTES = Declare<TMemoField>(RaderaTable, "NOTES", "Notes");
    // NOTES is declared but marked not visible.
    RaderaTableNOTES->Visible = false;
    CategoryTableCATEGORY = Declare<TStringField>(CategoryTable, "CATEGORY", "Catégorie", 30);
    CategoryTableCATEGORY->SetDisplayWidth(75);
    DevdistTableDEVDIST =
        Declare<TStringField>(DevdistTable, "DEVDIST", "Développeur/Distributeur", 30);
    DevdistTableDEVDIST->SetDisplayWidth(75);

    // Sources are bound after all fields are declared.
    RaderaSource.SetDataSet(&RaderaTable);
    CategorySource.SetDataSet(&CategoryTable);
    DevdistSource.SetDataSet(&DevdistTable);
}

TMastData::~TMastData() {
    try {
        // Close stops at the first dataset whose closing throws; the exception is swallowed here.
        Close();
    } catch (...) {
        // A destructor cannot report; each dataset closes itself as it goes.
    }
}

void TMastData::Open() {
    OpenTable(RaderaTable, RaderaSettings);
    OpenTable(CategoryTable, CategorySettings);
    OpenTable(DevdistTable, DevdistSettings);
}

void TMastData::Close() {
    RaderaTable.Close();
    CategoryTable.Close();
    DevdistTable.Close();
}

void TMastData::RaderaTableAfterInsert(TDataSet&) {
    // ANALOG is set before DUALSHOCK; setting them marks the fresh record as modified.
    RaderaTableANALOG->SetAsBoolean(false);
    RaderaTableDUALSHOCK->SetAsBoolean(false);
}

} // namespace tarnis
