// TDataSet: a cursor over records with states, a window of record buffers, field
// objects, bookmarks and events. A concrete dataset derives from it and supplies
// the Internal... operations (open, fetch a record into a buffer, read and write a
// field in a buffer, post, delete ...); the framework does the rest.
//
// The record buffers ("the ring"). The dataset keeps BufferCount buffers for the
// records around the active one, plus one spare that every fetch reads into:
//
//   Buffers[0 .. RecordCount-1]   valid records, in cursor order
//   Buffers[ActiveRecord]         the active (current) record
//   Buffers[BufferCount]          the spare
//
// BufferCount is the largest buffer count any data link asks for (at least 1): a
// grid asks for as many buffers as it shows rows, and the dataset never fetches
// more records than its window holds. Fetching moves buffer pointers, not bytes:
// a fetch past the last buffer reads into the spare and rotates the window by one.
// CurrentRecord is the index of the buffer the underlying cursor stands on (-1: not
// known); before a fetch relative to a buffer, or an edit or delete, the framework
// brings the cursor there (InternalSetToRecord, "set to record").
//
// The fetch protocol a concrete dataset serves (GetRecord):
//   gmNext    the record after the cursor's (the first one after InternalFirst)
//   gmPrior   the record before it (the last one after InternalLast)
//   gmCurrent the cursor's record again (refetch after post, delete, refresh)
// answering grOK, grBOF, grEOF, or grError.
//
// Events, in the order they fire:
//   Open     BeforeOpen, (InternalOpen, fields created and bound, first window
//            fetched, links told), AfterOpen, AfterScroll (unless empty)
//   Close    BeforeClose, (InternalClose, fields destroyed), AfterClose
//   Scroll   BeforeScroll, (move), AfterScroll
//   Insert   BeforeInsert, BeforeScroll, OnNewRecord, AfterInsert, AfterScroll
//   Edit     BeforeEdit, (InternalEdit; OnEditError on failure), AfterEdit
//   Post     (links write pending values), BeforePost, (InternalPost; OnPostError
//            on failure), AfterPost
//   Cancel   BeforeCancel, (InternalCancel), AfterCancel
//   Delete   BeforeDelete, BeforeScroll, (InternalDelete; OnDeleteError on
//            failure), AfterDelete, AfterScroll
//   OnCalcFields for each record fetched when calculated fields exist (or
//   AutoCalcFields), and OnFilterRecord when a concrete dataset asks (FilterRecord).
// A failing Before... event (an exception) stops the operation with nothing done.
//
// States: dsInactive (closed), dsBrowse, dsEdit, dsInsert; and the temporary states
// dsCalcFields (OnCalcFields runs: fields read and write the calculated-field
// buffer), dsFilter (OnFilterRecord runs: fields read the record under test),
// dsNewValue and dsOldValue (a concrete dataset's view of the values being written
// and of the values before the change).
#pragma once

#include "platform/db/field_defs.h"
#include "platform/db/fields.h"
#include "platform/db/stream.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace tarnis {

class TDataSource;

enum class TDataSetState {
    dsInactive,
    dsBrowse,
    dsEdit,
    dsInsert,
    dsCalcFields,
    dsFilter,
    dsNewValue,
    dsOldValue
};
enum class TGetMode { gmCurrent, gmNext, gmPrior };
enum class TGetResult { grOK, grBOF, grEOF, grError };
// Where a buffer stands: on a record, before the first, after the last, or a new
// record being inserted.
enum class TBookmarkFlag { bfCurrent, bfBOF, bfEOF, bfInserted };
enum class TDataAction { daFail, daAbort, daRetry };
enum class TLocateOption { loCaseInsensitive = 1, loPartialKey = 2 };

// The notices a dataset sends to its data sources and their links.
enum class TDataEvent {
    deFieldChange,
    deRecordChange,
    deDataSetChange,
    deDataSetScroll,
    deLayoutChange,
    deUpdateRecord,
    deUpdateState,
    deCheckBrowseMode,
    deFocusControl
};

// What Lookup answers: no value (null), a logical value, or the result field as
// text.
using TLookupResult = std::variant<std::monostate, bool, std::string>;

// Bookmark: the bytes a concrete dataset uses to find a record again; empty = none.
using TBookmark = std::string;

class TDataSet;
using TDataSetNotifyEvent = std::function<void(TDataSet&)>;
using TDataSetErrorEvent = std::function<void(TDataSet&, const std::exception&, TDataAction&)>;
using TFilterRecordEvent = std::function<void(TDataSet&, bool& Accept)>;

class TDataSet {
public:
    TDataSet();
    virtual ~TDataSet();
    TDataSet(const TDataSet&) = delete;
    TDataSet& operator=(const TDataSet&) = delete;

    // ---- open and close ----
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    bool Active() const { return state_ != TDataSetState::dsInactive; }
    // A failing open leaves the dataset closed. Closing discards a pending edit
    // (its record lock is released through InternalCancel).
    virtual void SetActive(bool Value);
    TDataSetState State() const { return state_; }

    // ---- navigation ----
    void First();
    void Last();
    void Next() { MoveBy(1); }
    void Prior() { MoveBy(-1); }
    // Moves Distance records; answers the records actually moved.
    int32_t MoveBy(int32_t Distance);
    bool Bof() const { return bof_; }
    bool Eof() const { return eof_; }
    bool IsEmpty() const { return !Active() || recordCount_ == 0; }
    // Fetches the window again around the cursor's record (after a change under the
    // dataset); Exact: fail when the cursor's record is gone; Center: put it in the
    // middle of the window.
    void Resync(bool Exact, bool Center);
    // Reads the active record again from its source.
    void Refresh();

    // ---- editing ----
    void Append();
    void Insert();
    void Edit();
    void Post();
    void Cancel();
    void Delete();
    // Posts a modified record, cancels an unmodified one; nothing in browse state.
    void CheckBrowseMode();
    // Asks the links to write their pending values into the record.
    void UpdateRecord();
    bool Modified() const { return modified_; }
    virtual bool CanModify() const { return true; }
    // The data source of the master a detail dataset follows; none here.
    virtual TDataSource* MasterSource() const { return nullptr; }

    // ---- bookmarks ----
    TBookmark GetBookmark() const;
    void GotoBookmark(const TBookmark& Bookmark);
    // Negative, 0 or positive. An empty bookmark sorts before any other.
    virtual int32_t CompareBookmarks(const TBookmark& A, const TBookmark& B) const;
    virtual bool BookmarkValid(const TBookmark& Bookmark);

    // ---- record count and number ----
    virtual int32_t RecordCount();
    virtual int32_t RecNo();
    virtual void SetRecNo(int32_t Value);

    // ---- approximate position (a scroll bar's thumb) ----
    // The active record's place in the current order: 0 the first, 1 the last; 0
    // when empty. Here from RecNo and RecordCount; a dataset that can tell it
    // without counting records overrides both.
    virtual double GetRecordPosition();
    // Makes the record at about Fraction (clamped to 0 .. 1) of the current order
    // current: 0 the first, 1 the last. Here through SetRecNo.
    virtual void SetRecordPosition(double Fraction);

    // ---- controls ----
    void DisableControls();
    // The last matching call tells the links what changed meanwhile.
    void EnableControls();
    bool ControlsDisabled() const { return disableCount_ > 0; }

    // ---- fields ----
    TFieldDefs FieldDefs;
    int32_t FieldCount() const { return static_cast<int32_t>(fields_.size()); }
    TField& Fields(int32_t Index) const { return *fields_.at(static_cast<size_t>(Index)); }
    // Letter case ignored; raises "Field '%s' not found".
    TField& FieldByName(const std::string& Name) const;
    TField* FindField(const std::string& Name) const;
    // Declares a persistent field object (kept across openings); dataset closed.
    TField& AddField(std::unique_ptr<TField> Field);
    // The definitions, also while closed (a concrete dataset may open its source
    // for the purpose).
    void UpdateFieldDefs();
    bool AutoCalcFields = true;

    // ---- searches, overridden by datasets that can ----
    // KeyFields names the key columns, KeyValue the value as text. Makes the found
    // record current; false (and the position kept) when none matches.
    virtual bool Locate(const std::string& KeyFields, const std::string& KeyValue,
                        unsigned Options);
    // The ResultField of a matching record as text (no value when none matches);
    // the current record stays.
    virtual TLookupResult Lookup(const std::string& KeyFields, const std::string& KeyValue,
                                 const std::string& ResultField);

    // ---- the field value exchange (see fields.h) ----
    // The value of Field in the record buffer of the current state; false = none.
    virtual bool GetFieldData(const TField& Field, void* Buffer) = 0;
    // Stores Buffer (null = no value) as Field's value in the record buffer of the
    // current state.
    virtual void SetFieldData(TField& Field, const void* Buffer) = 0;
    // A stream on a blob field of the active record; nullptr when the dataset has
    // none.
    virtual std::unique_ptr<TStream> CreateBlobStream(TField& Field, TBlobStreamMode Mode);
    // Converts Source into Dest (same length; they may be the same buffer) between
    // the data's code page and the program's. Here: a copy.
    virtual void Translate(const char* Source, char* Dest, bool ToOem);

    // Notices to the data sources; DataEvent(deFieldChange, &Field) marks the
    // record modified.
    void DataEvent(TDataEvent Event, intptr_t Info = 0);

    // ---- events ----
    TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeInsert, AfterInsert,
        BeforeEdit, AfterEdit, BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete,
        AfterDelete, BeforeScroll, AfterScroll, OnCalcFields, OnNewRecord;
    TDataSetErrorEvent OnDeleteError, OnEditError, OnPostError;
    TFilterRecordEvent OnFilterRecord;

    // ---- for data links ----
    int32_t BufferCount() const { return bufferCount_; }
    int32_t ActiveRecord() const { return activeRecord_; }
    // Rows a link shows: RecordCount of the window.
    int32_t BufferedRecords() const { return recordCount_; }
    // A link shows row Index: fields then read that buffer. The caller puts the
    // old value back.
    void SetActiveRecord(int32_t Index);
    // A link's buffer count changed: the window becomes the largest count asked.
    void UpdateBufferCount();

protected:
    // ---- what a concrete dataset supplies ----
    virtual void InternalOpen() = 0;
    virtual void InternalClose() = 0;
    virtual bool IsCursorOpen() const = 0;
    virtual void InternalInitFieldDefs() = 0;
    virtual int32_t RecordBufferSize() const = 0;
    virtual TGetResult GetRecord(uint8_t* Buffer, TGetMode Mode, bool DoCheck) = 0;
    virtual void InternalFirst() = 0;
    virtual void InternalLast() = 0;
    // A new, empty record into Buffer.
    virtual void InternalInitRecord(uint8_t* Buffer) = 0;
    // Brings the cursor to the record of Buffer.
    virtual void InternalSetToRecord(uint8_t* Buffer) = 0;
    virtual void InternalGotoBookmark(const TBookmark& Bookmark) = 0;
    virtual TBookmarkFlag GetBookmarkFlag(const uint8_t* Buffer) const = 0;
    virtual void SetBookmarkFlag(uint8_t* Buffer, TBookmarkFlag Flag) = 0;
    virtual TBookmark GetBookmarkData(const uint8_t* Buffer) const = 0;
    virtual void SetBookmarkData(uint8_t* Buffer, const TBookmark& Bookmark) = 0;
    // Puts the active record into edit (locks it).
    virtual void InternalEdit() = 0;
    // Stores the active record (edit: replace; insert: add).
    virtual void InternalPost() = 0;
    virtual void InternalCancel() = 0;
    virtual void InternalDelete() = 0;
    // Reads the active record again (the cursor stands on it).
    virtual void InternalRefresh() = 0;
    virtual void InternalAfterInsert() {}
    // Zeroes the calculated-field area of Buffer.
    virtual void ClearCalcFields(uint8_t* Buffer) { (void)Buffer; }

    // ---- what a concrete dataset uses ----
    // In InternalOpen: one field object per definition unless persistent fields
    // were declared; then each field bound to its definition (calculated fields get
    // their place in the calculated-field area). Raises "Field '%s' not found" for a
    // persistent field without definition, "Field '%s' is not of the expected
    // type" (its display label) for one whose definition has another kind or size.
    void CreateFields();
    void BindFields(bool Binding);
    uint8_t* ActiveBuffer() const;
    uint8_t* CalcBuffer() const { return calcBuffer_; }
    // The size of the calculated-field area: for each calculated field a has-value
    // byte and its value (at the field's Offset).
    int32_t CalcFieldsSize() const { return calcFieldsSize_; }
    bool DefaultFields() const { return defaultFields_; }
    // Computes the calculated fields of Buffer (OnCalcFields in dsCalcFields).
    void GetCalcFields(uint8_t* Buffer);
    // Asks OnFilterRecord about the record under test, in dsFilter; true without it.
    bool FilterRecord();
    TDataSetState SetTempState(TDataSetState Value);
    void RestoreState(TDataSetState Value) { state_ = Value; }
    // The cursor's position is no longer the one of any buffer.
    void CursorPosChanged() { currentRecord_ = -1; }
    // Brings the cursor to the active buffer's record.
    void UpdateCursorPos();
    // Runs Operation; on failure asks ErrorEvent whether to fail, abort or retry.
    void CheckOperation(const std::function<void()>& Operation,
                        const TDataSetErrorEvent& ErrorEvent);
    void CheckActive() const;
    void CheckInactive() const;

private:
    friend class TDataSource;
    void OpenCursor();
    void CloseCursor();
    void DestroyDefaultFields();
    void SetBufferCount(int32_t Value);
    void ClearBuffers();
    void ActivateBuffers();
    void SetCurrentRecord(int32_t Index);
    bool GetNextRecord();
    bool GetPriorRecord();
    void GetNextRecords();
    void GetPriorRecords();
    void InitRecord(uint8_t* Buffer);
    void BeginInsertAppend();
    void EndInsertAppend();
    void SetState(TDataSetState Value);
    void Fire(const TDataSetNotifyEvent& Event);
    // Buffers moved Distance places towards index 0 (negative: away from it).
    void Shift(int32_t Distance) { shift_ += Distance; }

    TDataSetState state_ = TDataSetState::dsInactive;
    std::vector<std::unique_ptr<TField>> fields_;
    bool defaultFields_ = false;
    int32_t calcFieldsSize_ = 0;
    // Buffer pointers are rotated; the bytes stay where they were allocated.
    std::vector<std::unique_ptr<uint8_t[]>> buffers_;
    std::unique_ptr<uint8_t[]> calcBufferStore_;
    uint8_t* calcBuffer_ = nullptr;
    int32_t bufferCount_ = 0;
    int32_t recordCount_ = 0;
    int32_t activeRecord_ = 0;
    int32_t currentRecord_ = -1;
    bool bof_ = true;
    bool eof_ = true;
    bool modified_ = false;
    int32_t shift_ = 0;
    int32_t disableCount_ = 0;
    bool stateChangedWhileDisabled_ = false;
    bool dataChangedWhileDisabled_ = false;
    std::vector<TDataSource*> dataSources_;
};

} // namespace tarnis
