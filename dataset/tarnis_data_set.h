// TTarnisDataSet: one engine table (DBF, memo file, index files) as a dataset of the
// framework in platform/db, for the data-aware controls and the program.
//
// Record buffer (one per row of the framework's window; BufferSize bytes):
//
//   offset                 length          content
//   0                      RecordLength    the DBF record image exactly as stored:
//                                          deletion flag, then the fields
//   RecordLength           CalcFieldsSize  calculated fields: per field a has-value
//                                          byte, then its value
//   InfoOffset             8               0-3 physical record number (int32 LE);
//                                          5 bookmark flag (TBookmarkFlag);
//                                          4, 6, 7 unused
//   BookmarkOffset         11              the bookmark: the record number in
//                                          decimal, right-aligned in 10 characters
//                                          padded with blanks, then a zero byte
//
// Because a buffer begins with the record image, the engine's field routines work
// on the dataset's buffers directly: for every operation on a buffer the dataset
// points the engine's current-record pointer (CurrentRecord) at it, calls the engine
// and points it back at the engine's own image (TEngineRecordScope). Bookmarks are
// texts, so they compare in record-number order as zero-terminated bytes.
//
// The fetch protocol: "first" only sets PendingFirst, so that the next forward
// fetch reads the first record of the order; "last" moves to the last record and
// sets PendingLast for the next backward fetch. A refetch of the current record
// (after post, delete, refresh) is refused while either is set.
//
// Field values exchanged with the framework, per DBF type (see field_defs.h):
//
//   type letter                          field kind   no value ("null") when
//   C                                    ftString     the text is empty after
//                                                     trailing blanks are removed
//   N, F with decimals or length > 10    ftFloat      never
//   N, F without decimals, length 5-10   ftInteger    never (rounded, halves to even)
//   N, F without decimals, length <= 4   ftSmallint   never
//   I                                    ftInteger    never
//   L                                    ftBoolean    never
//   D                                    ftDate       not 8 characters, "00000000",
//                                                     or no calendar date
//   T                                    ftDateTime   never
//   M                                    ftMemo       memo block number 0
//   B, G                                 ftBlob       block number 0
//   any other letter: no field definition (the column is invisible).
//
// Writing no value stores the kind's empty value: blanks, 0, false, a blank date.
// Text crosses between the OEM code page of the files (850) and the program's ANSI
// (Windows-1252) in TStringField and the memo streams when TranslateASCII is set.
//
// Selecting and finding records, and maintenance:
//
//   Filter, FilterOptions, Filtered   the engine's filter expression over the table;
//              applied (the edit left, the engine handed the text, the first record
//              shown) when the dataset is open and filtered. A text the engine
//              refuses keeps the previous Filter; Filtered stays set with no filter
//              in force. OnFilterRecord is asked about every record shown while
//              Filtered is set, also without a text.
//   Locate     with case significant, a tag whose key expression is the key field
//              (no FOR condition) seeks the key (a prefix with loPartialKey);
//              otherwise the engine searches the one field named. The found record
//              becomes current; nothing found leaves the current record. IndexName
//              is the same afterwards.
//   Lookup     the same search without moving the current record; no value when
//              nothing matches, the logical false on an empty table.
//   SetRange   both bounds inclusive on the selected tag; empty: no bound.
//   MasterSource, MasterFields   a detail dataset: the range is the master's field
//              value, following the master's record.
//   Pack, Reindex   the engine's, on an exclusively opened table; the caller
//              refreshes its view (First) afterwards.
// With TranslateASCII every text handed to the engine here (filter, search key,
// range, master value) goes to the OEM code page first: the data is OEM.
//
// Messages (EDatabaseError): "Table name missing", "Cannot find file %s", "Error
// getting %s", "Index file %s already open", "Cannot perform this operation on an
// open dataset" / "... on a closed dataset", "Record request beyond range of
// table", "Bookmark is invalid for table <TableName>", "Dataset not in edit or
// insert mode", "Field '%s' cannot be modified", "Record is locked by another
// user", "Cannot delete the record", "Cannot recall the record", "Circular
// datalinks are not allowed", "Field '%s' not found" (a search on a field the table
// lacks), "Field '%s' is not of the expected type" (a blob stream on a field that is
// not a blob field of this dataset). Engine failures arrive as ETarnisError (a filter
// the engine refuses: its compiler's message, or "Filter expression must return
// boolean result").
#pragma once

#include "dataset/dbf_object.h"
#include "platform/db/data_link.h"
#include "platform/db/data_set.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarnis {

// The engine's formula hook: who, st, rsl, and by reference Typ, Chg and tf (set tf
// when the call was handled).
using TtvFormulaMake = std::function<void(std::string_view Who, std::string_view St, uint8_t* Rsl,
                                          char& Typ, bool& Chg, bool& Tf)>;
using TtvStatusReport = std::function<void(int32_t Stat1, int32_t Stat2, int32_t Stat3)>;

// FilterOptions bits: compare letters without case; compare whole texts (without it
// a text compares equal to a longer one that begins with it).
enum TFilterOption : unsigned { foCaseInsensitive = 1, foNoPartialCompare = 2 };

class TTarnisDataSet : public TDataSet {
public:
    TTarnisDataSet();
    ~TTarnisDataSet() override;

    static constexpr const char* AboutText = "Tarnis Version 06.05.05 (28 Mar 99)";
    std::string About() const { return AboutText; }

    // ---- configuration ----
    const std::string& DatabaseName() const { return databaseName_; }
    // A directory path given here becomes its own alias (alias_list.h); closed only.
    void SetDatabaseName(const std::string& Value);
    const std::string& TableName() const { return tableName_; }
    void SetTableName(const std::string& Value);
    const std::vector<std::string>& IndexFiles() const { return indexFiles_; }
    void SetIndexFiles(const std::vector<std::string>& Value);
    // Changes of the list itself (its change notice reopens or checks the files).
    void AddIndexFile(const std::string& Name);
    void ClearIndexFiles();
    const std::string& IndexName() const { return indexName_; }
    void SetIndexName(const std::string& Value);
    bool ReadOnly() const;
    void SetReadOnly(bool Value) { readOnly_ = Value; }
    bool UseDeleted() const { return useDeleted_; }
    void SetUseDeleted(bool Value);
    TtvLokProtocol LockProtocol() const { return lockProtocol_; }
    void SetLockProtocol(TtvLokProtocol Value);
    int32_t UserID() const { return userID_; }
    void SetUserID(int32_t Value);
    bool Exclusive = false;
    bool TranslateASCII = true;
    bool ExactCount = false;
    const std::string& Filter() const { return filter_; }
    void SetFilter(const std::string& Value) { ApplyFilter(Value, filterOptions_); }
    unsigned FilterOptions() const { return filterOptions_; }
    void SetFilterOptions(unsigned Value) { ApplyFilter(filter_, Value); }
    // While set, OnFilterRecord is asked about each record the engine shows.
    bool Filtered() const { return filtered_; }
    void SetFiltered(bool Value);
    TtvFormulaMake OnFormula;
    TtvStatusReport OnStatus;

    // ---- TDataSet ----
    bool CanModify() const override { return !ReadOnly(); }
    int32_t RecordCount() override;
    int32_t RecNo() override;
    void SetRecNo(int32_t Value) override;
    // In the selected tag's order along its tree (TVO_dBHandler::RecordPosition),
    // else by record number; neither counts records.
    double GetRecordPosition() override;
    void SetRecordPosition(double Fraction) override;
    bool BookmarkValid(const TBookmark& Bookmark) override;
    bool GetFieldData(const TField& Field, void* Buffer) override;
    void SetFieldData(TField& Field, const void* Buffer) override;
    void Translate(const char* Source, char* Dest, bool ToOem) override;
    // Undoes the deletion mark of the current record.
    void Recall();
    std::unique_ptr<TStream> CreateBlobStream(TField& Field, TBlobStreamMode Mode) override;

    // ---- searches, ranges, master link ----
    bool Locate(const std::string& KeyFields, const std::string& KeyValue,
                unsigned Options) override;
    TLookupResult Lookup(const std::string& KeyFields, const std::string& KeyValue,
                         const std::string& ResultField) override;
    void SetRange(const std::string& Low, const std::string& High);
    TDataSource* MasterSource() const override { return masterLink_.DataSource(); }
    // "Circular datalinks are not allowed" for a source that follows this dataset.
    void SetMasterSource(TDataSource* Value) { masterLink_.SetMasterSource(Value); }
    const std::string& MasterFields() const { return masterLink_.FieldNames(); }
    void SetMasterFields(const std::string& Value) { masterLink_.SetFieldNames(Value); }

    // ---- maintenance ----
    void Pack();
    void Reindex();

    // ---- index tags, numbered from 1 across the open index files ----
    // No tag selected and not filtered: records in file order.
    bool IsSequenced() const { return table_ != nullptr && !filtered_ && !table_->MasterTag; }
    int32_t TagCount() const;
    // Empty when N names no tag.
    std::string TagName(int32_t N) const;
    std::string TagKeyExpression(int32_t N) const;
    std::string TagForExpression(int32_t N) const;
    // The selected tag, empty when none.
    std::string CurrentTagName() const;

    // The open table, or nullptr (for the next layers: memo streams, searches).
    DBFObject* Table() const { return table_.get(); }
    // The record buffer field values of the current state use (nullptr: none).
    uint8_t* ActiveRecBuf();

    // ---- hooks of DBFObject ----
    void TableStatus(int32_t Stat1, int32_t Stat2, int32_t Stat3);
    // 0 handled, -1 not.
    int32_t TableFormula(std::string_view Who, std::string_view Name, uint8_t* Buffer, char& Typ,
                         bool& Chg);
    bool TableAcceptsRecord();

protected:
    void InternalOpen() override;
    void InternalClose() override;
    bool IsCursorOpen() const override { return table_ != nullptr; }
    void InternalInitFieldDefs() override;
    int32_t RecordBufferSize() const override { return bufferSize_; }
    TGetResult GetRecord(uint8_t* Buffer, TGetMode Mode, bool DoCheck) override;
    void InternalFirst() override { pendingFirst_ = true; }
    void InternalLast() override;
    void InternalInitRecord(uint8_t* Buffer) override;
    void InternalSetToRecord(uint8_t* Buffer) override;
    void InternalGotoBookmark(const TBookmark& Bookmark) override;
    TBookmarkFlag GetBookmarkFlag(const uint8_t* Buffer) const override;
    void SetBookmarkFlag(uint8_t* Buffer, TBookmarkFlag Flag) override;
    TBookmark GetBookmarkData(const uint8_t* Buffer) const override;
    void SetBookmarkData(uint8_t* Buffer, const TBookmark& Bookmark) override;
    void InternalEdit() override;
    void InternalPost() override;
    void InternalCancel() override;
    void InternalDelete() override;
    void InternalRefresh() override;
    void InternalAfterInsert() override;
    void ClearCalcFields(uint8_t* Buffer) override;

private:
    static constexpr int32_t InfoSize = 8;
    static constexpr int32_t BookmarkSize = 11;

    std::unique_ptr<DBFObject> CreateTable(bool ReadWrite, bool Shared);
    std::string TableDirectory() const;
    void OpenIndexList(bool AlreadyOpenFails);
    void IndexFilesChanged();
    void SelectTag(const std::string& Name, bool KeepPosition);
    // A posted or cancelled record's memo streams are history.
    void ClearBlobsModified();
    void ApplyFilter(const std::string& Text, unsigned Options);
    // Text as the engine's data holds it (OEM with TranslateASCII).
    std::string ToEngineText(const std::string& Text);
    // The first tag without FOR condition whose key expression is KeyFields.
    std::string TagForKey(const std::string& KeyFields) const;
    // The engine's field search under Mode; the found record becomes current.
    int32_t SearchRecord(const std::string& Key, int32_t FieldNo, uint16_t Mode);
    // The master's value, when the master is set and open.
    bool MasterValue(std::string& Value) const;
    void MasterChanged();
    void MasterDisabled();
    // At opening and after a change of tag: the master's value as the range.
    void ApplyMasterRange();
    TVobjIndexTag* Tag(int32_t N) const;
    int32_t BufferRecNo(const uint8_t* Buffer) const;

    std::unique_ptr<DBFObject> table_;
    std::string databaseName_;
    std::string tableName_;
    std::vector<std::string> indexFiles_;
    std::string indexName_;
    bool readOnly_ = false;
    bool useDeleted_ = false;
    TtvLokProtocol lockProtocol_ = Default;
    int32_t userID_ = 0;
    uint16_t recordLength_ = 0;
    uint16_t infoOffset_ = 0;
    uint16_t bookmarkOffset_ = 0;
    uint16_t bufferSize_ = 0;
    bool pendingFirst_ = false;
    bool pendingLast_ = false;
    bool editLockHeld_ = false;
    std::string filter_;
    unsigned filterOptions_ = 0;
    bool filtered_ = false;
    TMasterDataLink masterLink_{this};
};

} // namespace tarnis
