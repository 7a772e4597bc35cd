/*
 * Adapts the table engine to the data-access framework. The dataset opens a DBFObject for its
 * table, maps the engine's fields to field definitions, and fills framework record buffers by
 * pointing the engine's current record at each buffer in turn. Each buffer holds, in order: the
 * engine's record image, the calculated fields, an info block (the record number in its first four
 * bytes and the bookmark flag at FlagByte), and the record number as bookmark text. Navigation,
 * edits, searches, filters, ranges and maintenance all move the engine's own cursor, then call
 * CursorPosChanged and often Resync so that the framework refetches its window.
 */
#include "dataset/tarnis_data_set.h"

#include "dataset/alias_list.h"
#include "dataset/engine_record_scope.h"
#include "dataset/memo_blob_stream.h"
#include "engine/base/errors.h"
#include "engine/base/values.h"
#include "engine/index/index_file.h"
#include "platform/code_page.h"
#include "platform/db/data_source.h"
#include "platform/db/database_error.h"
#include "platform/file_names.h"
#include "platform/format_settings.h"
#include "platform/os_file.h"

#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tarnis {

namespace {

// Within the info block, bytes 0 to 3 hold the record number and this byte holds the bookmark
// flag.
constexpr size_t FlagByte = 5; // of the record info

// Sets the engine's use-deleted switch for one scope.
class TUseDeletedScope {
public:
    // On exit the switch is set to Restore, not to the value it held on entry, so callers pass the
    // dataset's own setting.
    TUseDeletedScope(TVO_dBaseDBF& Table, bool Value, bool Restore)
        : table_(Table), restore_(Restore) {
        table_.UseDeleted = Value;
    }
    ~TUseDeletedScope() { table_.UseDeleted = restore_; }
    TUseDeletedScope(const TUseDeletedScope&) = delete;
    TUseDeletedScope& operator=(const TUseDeletedScope&) = delete;

private:
    TVO_dBaseDBF& table_;
    bool restore_;
};

bool FileExists(const std::string& Name) {
    return OsFileExists(NormalizeFileName(Name));
}

// "yyyymmdd" of a stored date as a day count (day 1 = 1 January of year 1).
bool StoredDateToDays(const std::string& Text, int32_t& Days) {
    // A length other than eight, eight zeros, or any non-digit gives no value, and the field then
    // reads as null.
    if (Text.size() != 8 || Text == "00000000") return false;
    int parts[3] = {};
    const int widths[3] = {4, 2, 2};
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < widths[i]; ++k, ++at) {
            const char c = Text[at];
            if (c < '0' || c > '9') return false;
            // The digits split as 4, 2 and 2 into year, month and day. A month such as 13 passes
            // this loop but fails TryEncodeDate.
            parts[i] = parts[i] * 10 + (c - '0');
        }
    }
    int32_t serial = 0;
    if (!TryEncodeDate(parts[0], parts[1], parts[2], serial)) return false;
    // The serial from TryEncodeDate plus DateDelta gives the day count that ftDate field buffers
    // carry.
    Days = serial + DateDelta;
    return true;
}

// The stored "yyyymmdd" of a day count; eight blanks when it is no calendar date.
std::string DaysToStoredDate(int32_t Days) {
    constexpr int32_t LastDay = 3652059; // 31 December 9999
    // Day 0, which a null date field writes, stores eight blanks. StoredDateToDays trims these to
    // an empty text and reads them back as no date.
    if (Days < 1 || Days > LastDay) return std::string(8, ' ');
    int year = 0, month = 0, day = 0;
    DecodeDate(Days - DateDelta, year, month, day);
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02d%02d", year, month, day);
    return text;
}

bool EditStates(TDataSetState State) {
    return State == TDataSetState::dsEdit || State == TDataSetState::dsInsert;
}

} // namespace

TTarnisDataSet::TTarnisDataSet() {
    // The master link calls these so that the key range follows the master's current record.
    masterLink_.OnMasterChange = [this] { MasterChanged(); };
    masterLink_.OnMasterDisable = [this] { MasterDisabled(); };
}

TTarnisDataSet::~TTarnisDataSet() {
    // The framework's close needs this class's operations: close while they exist.
    if (Active()) {
        try {
            Close();
        } catch (...) {
            // A destructor cannot report; the table object goes with table_.
        }
    }
}

// ---- configuration ----

void TTarnisDataSet::SetDatabaseName(const std::string& Value) {
    // An unchanged value returns before CheckInactive, so setting the same name on an open dataset
    // does not raise.
    if (Value == databaseName_) return;
    std::string name = AnsiUpperCase(Value);
    // Any name other than the default alias is upper-cased and loses one trailing slash. A name
    // that no alias matches is added as NAME=NAME. Example: "/data/games/" is stored as
    // "/DATA/GAMES" and adds "/DATA/GAMES=/DATA/GAMES". The entry is added before CheckInactive
    // runs.
    if (name != AnsiUpperCase(DefaultDirectoryAlias)) {
        if (!name.empty() && name.back() == '/' && name.size() > 1) name.pop_back();
        std::string directory;
        if (!name.empty() && !FindAlias(name, directory)) AliasList().push_back(name + "=" + name);
    } else {
        // The default alias keeps the letter case it was given.
        name = Value;
    }
    CheckInactive();
    databaseName_ = name;
}

void TTarnisDataSet::SetTableName(const std::string& Value) {
    CheckInactive();
    // A different table name clears the index list while tableName_ still holds the old name, so
    // the check runs against the old table.
    if (Value != tableName_) ClearIndexFiles();
    tableName_ = Value;
}

std::string TTarnisDataSet::TableDirectory() const {
    return ResolveDatabaseDirectory(databaseName_);
}

bool TTarnisDataSet::ReadOnly() const {
    // An open table without write access makes the dataset read-only, whatever readOnly_ says.
    if (table_ != nullptr) return readOnly_ || !table_->ReadWrite;
    return readOnly_;
}

void TTarnisDataSet::SetUseDeleted(bool Value) {
    // Each of these settings is kept for the next open and is also handed to an open table at
    // once.
    useDeleted_ = Value;
    if (table_ != nullptr) table_->UseDeleted = Value;
}

void TTarnisDataSet::SetLockProtocol(TtvLokProtocol Value) {
    lockProtocol_ = Value;
    if (table_ != nullptr) table_->SetLockProtocol(Value);
}

void TTarnisDataSet::SetUserID(int32_t Value) {
    userID_ = Value;
    if (table_ != nullptr) table_->SetUserID(static_cast<uint32_t>(Value));
}

// ---- index files ----

void TTarnisDataSet::SetIndexFiles(const std::vector<std::string>& Value) {
    indexFiles_ = Value;
    IndexFilesChanged();
    // After IndexFilesChanged has reopened the list, an open table opens it once more, this time
    // allowing files already open. It then reselects the tag without returning to the shown
    // record.
    if (!indexFiles_.empty() && table_ != nullptr) {
        OpenIndexList(false);
        SelectTag(indexName_, false);
    }
}

void TTarnisDataSet::AddIndexFile(const std::string& Name) {
    // The name joins the list before the check, and stays in the list if the check raises.
    indexFiles_.push_back(Name);
    IndexFilesChanged();
}

void TTarnisDataSet::ClearIndexFiles() {
    // An empty list stays as it is, with no reopening and no check.
    if (indexFiles_.empty()) return;
    indexFiles_.clear();
    IndexFilesChanged();
}

void TTarnisDataSet::OpenIndexList(bool AlreadyOpenFails) {
    // Every open index closes first, then the listed files open in list order.
    table_->CloseIndexes();
    for (const std::string& entry : indexFiles_) {
        const std::string name = DefaultExtension(entry, ".NDX");
        // An entry with no directory part is looked for in the table directory.
        std::string directory = ExtractFilePath(name);
        if (directory.empty()) directory = TableDirectory();
        const std::string full = directory + ExtractFileName(name);
        if (!FileExists(full)) DatabaseErrorFmt("Cannot find file %s", full);
        int32_t result = 0;
        try {
            result = table_->OpenIndex(full);
        } catch (const ETarnisError&) {
            // The engine reports a file it cannot read (a damaged header) itself.
            result = ec::HeaderInvalid;
        }
        // A positive result raises. A result of -1, which the message reports as a file already
        // open, raises only when AlreadyOpenFails is set.
        if (result > 0) DatabaseErrorFmt("Error getting %s", full);
        if (result == -1 && AlreadyOpenFails) DatabaseErrorFmt("Index file %s already open", full);
    }
}

// The list changed: an open table takes the new files at once (keeping its record);
// a closed one is opened to check that they exist and open.
void TTarnisDataSet::IndexFilesChanged() {
    if (table_ != nullptr) {
        OpenIndexList(true);
        if (indexFiles_.empty())
            indexName_.clear();
        else
            SelectTag(indexName_, true);
        return;
    }
    try {
        // A closed dataset opens a temporary read-only, shared table only to test the list. The
        // table is dropped at the end, so the dataset stays closed.
        table_ = CreateTable(false, true);
    } catch (const std::exception&) {
        // Without a table there is nothing to check the files against.
        if (indexFiles_.empty()) indexName_.clear();
        return;
    }
    try {
        OpenIndexList(true);
        if (indexFiles_.empty()) indexName_.clear();
    } catch (...) {
        // The temporary table is dropped before the error propagates, so table_ stays null for the
        // closed dataset.
        table_.reset();
        throw;
    }
    table_.reset();
}

void TTarnisDataSet::SelectTag(const std::string& Name, bool KeepPosition) {
    // The engine works on its own record image here, not on whatever buffer it last pointed at.
    TEngineRecordScope own(*table_, table_->RecordBuffer.get());
    table_->SelectTag(Name, false);
    CursorPosChanged();
    // RecNo comes from the active buffer, so the engine returns to the record the dataset shows,
    // now in the new order. A new record, whose number is 0, leaves the engine where it stands.
    if (KeepPosition && Active()) {
        const int32_t record = RecNo();
        if (record > 0) table_->GoToRecord(record);
    }
}

void TTarnisDataSet::SetIndexName(const std::string& Value) {
    // A pending edit is posted or dropped first: the refetch below would overwrite it.
    if (Active()) CheckBrowseMode();
    indexName_ = Value;
    // A closed dataset only remembers the name. It is selected when the dataset next opens with
    // index files.
    if (table_ == nullptr) return;
    SelectTag(indexName_, true);
    if (!Active()) return;
    ApplyMasterRange();
    // Only a non-empty range is refetched. An engine standing at both ends at once has no record
    // to show.
    if (!(table_->AtBof && table_->AtEof)) {
        try {
            Resync(true, true);
        } catch (const std::exception&) {
            // The order changed under the window; what it shows is refetched later.
        }
    }
    // AfterScroll fires even when the refetch was skipped or failed.
    if (AfterScroll) AfterScroll(*this);
}

// ---- open and close ----

std::unique_ptr<DBFObject> TTarnisDataSet::CreateTable(bool ReadWrite, bool Shared) {
    // The default extension is stored back into tableName_, so later opens and messages use the
    // full name.
    if (tableName_.empty()) DatabaseError("Table name missing");
    tableName_ = DefaultExtension(tableName_, ".DBF");
    // A name starting with "/" is absolute. Any other name is joined to the resolved table
    // directory, which is either empty (the working directory) or ends with "/".
    const std::string full = tableName_.front() == '/' ? tableName_ : TableDirectory() + tableName_;
    if (!FileExists(full)) DatabaseErrorFmt("Cannot find file %s", full);
    // The handler gets this dataset as its owner, so its hooks reach TableStatus, TableFormula and
    // TableAcceptsRecord.
    return std::make_unique<DBFObject>(full, ReadWrite, Shared, this);
}

void TTarnisDataSet::InternalOpen() {
    // The table opens read-write unless the dataset is read-only, and shared unless Exclusive is
    // set.
    table_ = CreateTable(!readOnly_, !Exclusive);
    try {
        table_->UseDeleted = useDeleted_;
        table_->SetCache(false);
        table_->SetLockProtocol(lockProtocol_);
        table_->SetUserID(static_cast<uint32_t>(userID_));
        InternalInitFieldDefs();
        CreateFields();
        BindFields(true);
        // The offsets are 16-bit, so the whole buffer has to fit in 65535 bytes. Example: a record
        // of 100 bytes with 12 bytes of calculated fields puts the info block at 112 and the
        // bookmark at 112 plus InfoSize.
        recordLength_ = static_cast<uint16_t>(table_->RecordLength);
        infoOffset_ = static_cast<uint16_t>(recordLength_ + CalcFieldsSize());
        bookmarkOffset_ = static_cast<uint16_t>(infoOffset_ + InfoSize);
        bufferSize_ = static_cast<uint16_t>(bookmarkOffset_ + BookmarkSize);
        // pendingFirst_ makes the first gmNext fetch jump to the top instead of stepping to the
        // next record.
        pendingFirst_ = true;
        pendingLast_ = false;
        if (!indexFiles_.empty()) {
            OpenIndexList(false);
            SelectTag(indexName_, false);
            ApplyMasterRange();
        }
        editLockHeld_ = false;
    } catch (...) {
        table_.reset();
        throw;
    }
}

void TTarnisDataSet::InternalClose() {
    table_.reset();
    editLockHeld_ = false;
}

void TTarnisDataSet::InternalInitFieldDefs() {
    std::unique_ptr<DBFObject> temporary;
    // With no open table, a temporary read-only, shared table supplies the field layout and is
    // closed when the method returns.
    if (table_ == nullptr) temporary = CreateTable(false, true);
    DBFObject& table = table_ != nullptr ? *table_ : *temporary;
    FieldDefs.Clear();
    for (int32_t n = 1; n <= table.FieldCount; ++n) {
        const int32_t length = table.FieldLength(n);
        const int32_t decimals = table.FieldDecimals(n);
        TFieldType kind = TFieldType::ftUnknown;
        int32_t size = 0;
        switch (table.FieldType(n)) {
        case 'C':
            kind = TFieldType::ftString;
            size = length;
            break;
        case 'N':
        case 'F':
            // Example: an N field of length 4 with no decimals is ftSmallint, length 8 is
            // ftInteger, and length 12 or any decimals is ftFloat.
            kind = decimals > 0 || length > 10 ? TFieldType::ftFloat
                   : length >= 5               ? TFieldType::ftInteger
                                               : TFieldType::ftSmallint;
            break;
        case 'I':
            kind = TFieldType::ftInteger;
            break;
        case 'L':
            kind = TFieldType::ftBoolean;
            break;
        case 'D':
            kind = TFieldType::ftDate;
            break;
        case 'T':
            kind = TFieldType::ftDateTime;
            break;
        case 'M':
            kind = TFieldType::ftMemo;
            break;
        case 'B':
        case 'G':
            kind = TFieldType::ftBlob;
            break;
        default:
            // A field of any other type gets no definition. The field number n still counts it, so
            // each definition keeps the engine's own field number.
            continue;
        }
        FieldDefs.Add(table.FieldName(n), kind, size, false, n);
    }
}

// ---- record buffers ----

int32_t TTarnisDataSet::BufferRecNo(const uint8_t* Buffer) const {
    // These are the first four bytes of the info block: the record number GetRecord wrote, or 0
    // for a record being inserted.
    int32_t record = 0;
    std::memcpy(&record, Buffer + infoOffset_, sizeof record);
    return record;
}

TBookmarkFlag TTarnisDataSet::GetBookmarkFlag(const uint8_t* Buffer) const {
    return static_cast<TBookmarkFlag>(Buffer[infoOffset_ + FlagByte]);
}

void TTarnisDataSet::SetBookmarkFlag(uint8_t* Buffer, TBookmarkFlag Flag) {
    Buffer[infoOffset_ + FlagByte] = static_cast<uint8_t>(Flag);
}

TBookmark TTarnisDataSet::GetBookmarkData(const uint8_t* Buffer) const {
    // The bookmark is the whole fixed-size slot, including the leading spaces, which strtol skips
    // when the bookmark is read back.
    return TBookmark(reinterpret_cast<const char*>(Buffer + bookmarkOffset_), BookmarkSize);
}

void TTarnisDataSet::SetBookmarkData(uint8_t* Buffer, const TBookmark& Bookmark) {
    // The slot is cleared first, so a shorter bookmark is followed by zeros and a longer one is
    // cut at BookmarkSize.
    std::memset(Buffer + bookmarkOffset_, 0, BookmarkSize);
    std::memcpy(Buffer + bookmarkOffset_, Bookmark.data(),
                std::min<size_t>(Bookmark.size(), BookmarkSize));
}

void TTarnisDataSet::ClearCalcFields(uint8_t* Buffer) {
    // The calculated fields sit right after the engine's record image. Each starts with a flag
    // byte saying whether it holds a value.
    std::memset(Buffer + recordLength_, 0, static_cast<size_t>(CalcFieldsSize()));
}

TGetResult TTarnisDataSet::GetRecord(uint8_t* Buffer, TGetMode Mode, bool DoCheck) {
    bool accepted = true;
    {
        // The engine fetches straight into the framework's buffer. Its pointer goes back before
        // the ends are tested and the info block is filled.
        TEngineRecordScope scope(*table_, Buffer);
        try {
            switch (Mode) {
            case TGetMode::gmNext:
                // After an open or Last, the pending flag turns the first step into a jump to the
                // top or the bottom.
                table_->GoToRecord(pendingFirst_ ? MoveTop : MoveNext);
                pendingFirst_ = false;
                break;
            case TGetMode::gmPrior:
                table_->GoToRecord(pendingLast_ ? MoveBottom : MovePrior);
                pendingLast_ = false;
                break;
            case TGetMode::gmCurrent:
                // While a jump is pending there is no current record to refetch, so the request
                // fails.
                if (pendingFirst_ || pendingLast_)
                    accepted = false;
                else
                    table_->GoToRecord(MoveSame);
                break;
            }
        } catch (const std::exception&) {
            // An engine error while moving counts as a failed fetch rather than an exception,
            // unless DoCheck raises below.
            accepted = false;
        }
    }
    // Eof is tested first, so when both flags are set the result is grEOF.
    TGetResult result = table_->AtEof   ? TGetResult::grEOF
                        : table_->AtBof ? TGetResult::grBOF
                                        : TGetResult::grOK;
    if (accepted && result == TGetResult::grOK) {
        const int32_t record = table_->RecNo;
        std::memcpy(Buffer + infoOffset_, &record, sizeof record);
        SetBookmarkFlag(Buffer, TBookmarkFlag::bfCurrent);
        GetCalcFields(Buffer);
        char bookmark[BookmarkSize + 1];
        // Example: record 42 is formatted with "%10d" as eight spaces then "42", and the slot is
        // copied without its terminating zero.
        std::snprintf(bookmark, sizeof bookmark, "%10d", record);
        std::memcpy(Buffer + bookmarkOffset_, bookmark, BookmarkSize);
    }
    if (!accepted) {
        result = TGetResult::grError;
        if (DoCheck) DatabaseError("Record request beyond range of table");
    }
    return result;
}

void TTarnisDataSet::InternalLast() {
    // The engine now stands on the bottom record. pendingLast_ makes the next gmPrior fetch that
    // record instead of the one before it.
    table_->GoToRecord(MoveBottom);
    pendingLast_ = true;
}

void TTarnisDataSet::InternalInitRecord(uint8_t* Buffer) {
    {
        TEngineRecordScope scope(*table_, Buffer);
        // The engine blanks the buffer as its record image. Outside edit state the blank image
        // also replaces SavedRecord, the image that dsOldValue reads while an edit lock is held.
        table_->BlankRecord();
        if (State() != TDataSetState::dsEdit)
            std::memcpy(table_->SavedRecord.get(), Buffer, recordLength_);
    }
    // A new record has no number yet, and no bookmark until it is posted.
    std::memset(Buffer + infoOffset_, 0, InfoSize + BookmarkSize);
}

void TTarnisDataSet::InternalSetToRecord(uint8_t* Buffer) {
    // The bookmark in a buffer is its record number, so returning to the buffer's record is a
    // bookmark jump.
    InternalGotoBookmark(GetBookmarkData(Buffer));
}

void TTarnisDataSet::InternalGotoBookmark(const TBookmark& Bookmark) {
    TEngineRecordScope own(*table_, table_->RecordBuffer.get());
    // c_str stops at the first zero byte, so the zero padding of a short bookmark is dropped.
    const std::string text(Bookmark.c_str());
    char* end = nullptr;
    const long record = std::strtol(text.c_str(), &end, 10);
    // The whole text must be a number of 1 or more. The engine must then land on exactly that
    // record without passing the end, otherwise the bookmark is invalid. Example: "0" or letters
    // fail without moving the engine.
    const bool number = end != text.c_str() && *end == '\0' && record >= 1 && record <= INT32_MAX;
    bool reached = false;
    if (number) {
        try {
            table_->GoToRecord(static_cast<int32_t>(record));
            reached = !table_->AtEof && table_->RecNo == record;
        } catch (const std::exception&) {
            reached = false;
        }
    }
    if (!reached) DatabaseError("Bookmark is invalid for table " + tableName_);
}

bool TTarnisDataSet::BookmarkValid(const TBookmark& Bookmark) {
    if (table_ == nullptr || Bookmark.empty()) return false;
    char* end = nullptr;
    const long record = std::strtol(Bookmark.c_str(), &end, 10);
    // This is only a range check against the table's record count. The record itself is not
    // visited.
    return end != Bookmark.c_str() && *end == '\0' && record >= 1 && record <= table_->RecordCount;
}

// ---- record count and number ----

int32_t TTarnisDataSet::RecordCount() {
    CheckActive();
    // Without ExactCount the table's RecordCount is returned as it is. With it, the engine walks
    // from the top to the end, counting each record it stops on.
    if (!ExactCount) return table_->RecordCount;
    TEngineRecordScope own(*table_, table_->RecordBuffer.get());
    const int32_t remembered = RecNo();
    int32_t count = 0;
    table_->GoToRecord(MoveTop);
    while (!table_->AtEof) {
        ++count;
        table_->GoToRecord(MoveNext);
    }
    // The engine returns to the shown record. A new record, whose number is 0, leaves the engine
    // at the end.
    if (remembered > 0) table_->GoToRecord(remembered);
    // The scan moved the engine off the buffer it stood on.
    CursorPosChanged();
    return count;
}

int32_t TTarnisDataSet::RecNo() {
    CheckActive();
    // While calculated fields are being evaluated, the number comes from the calc buffer, which
    // holds the record being calculated.
    const uint8_t* buffer = State() == TDataSetState::dsCalcFields ? CalcBuffer() : ActiveBuffer();
    // Each buffer keeps the number stored when it was fetched, so no engine call is needed.
    return buffer != nullptr ? BufferRecNo(buffer) : 0;
}

void TTarnisDataSet::SetRecNo(int32_t Value) {
    CheckBrowseMode();
    {
        TEngineRecordScope own(*table_, table_->RecordBuffer.get());
        // The engine moves first. Resync then rebuilds the window around the new record before
        // AfterScroll fires.
        table_->GoToRecord(Value);
    }
    CursorPosChanged();
    Resync(false, true);
    if (AfterScroll) AfterScroll(*this);
}

double TTarnisDataSet::GetRecordPosition() {
    CheckActive();
    if (IsEmpty()) return 0.0;
    const int32_t record = RecNo();
    // A new record being inserted has no place yet.
    if (record < 1) return Eof() ? 1.0 : 0.0;
    double place = 0.0;
    {
        TEngineRecordScope own(*table_, table_->RecordBuffer.get());
        place = table_->RecordPosition(record);
    }
    // Measuring may have read the record into the engine's own image.
    CursorPosChanged();
    return place;
}

void TTarnisDataSet::SetRecordPosition(double Fraction) {
    CheckActive();
    // Values outside 0..1 are clamped, and both ends go through First and Last.
    Fraction = std::clamp(Fraction, 0.0, 1.0);
    if (Fraction <= 0.0) return First();
    if (Fraction >= 1.0) return Last();
    CheckBrowseMode();
    if (BeforeScroll) BeforeScroll(*this);
    {
        TEngineRecordScope own(*table_, table_->RecordBuffer.get());
        table_->GoToPosition(Fraction);
    }
    CursorPosChanged();
    Resync(false, true);
    if (AfterScroll) AfterScroll(*this);
}

// ---- field values ----

uint8_t* TTarnisDataSet::ActiveRecBuf() {
    // Chooses the buffer that field values go to and come from in each state. An empty browse or a
    // closed dataset gives null. The filter state gives the engine's current record, the one under
    // test. Old values come from SavedRecord while an edit lock is held, and from the active
    // buffer otherwise.
    switch (State()) {
    case TDataSetState::dsBrowse:
        return IsEmpty() ? nullptr : ActiveBuffer();
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
    case TDataSetState::dsNewValue:
        return ActiveBuffer();
    case TDataSetState::dsCalcFields:
        return CalcBuffer();
    case TDataSetState::dsFilter:
        return table_->CurrentRecord;
    case TDataSetState::dsOldValue:
        return editLockHeld_ ? table_->SavedRecord.get() : ActiveBuffer();
    case TDataSetState::dsInactive:
        return nullptr;
    }
    return nullptr;
}

bool TTarnisDataSet::GetFieldData(const TField& Field, void* Buffer) {
    if (!Active() || table_ == nullptr) return false;
    uint8_t* record = ActiveRecBuf();
    if (record == nullptr) return false;
    const size_t size = static_cast<size_t>(Field.DataSize());
    // Calculated fields, whose FieldNo is below 1, live after the record image as a flag byte (0
    // for null) followed by the value.
    if (Field.FieldNo() < 1) {
        const TDataSetState state = State();
        // In any other state, such as filter or old value, a calculated field reads as null.
        if (state != TDataSetState::dsBrowse && !EditStates(state) &&
            state != TDataSetState::dsCalcFields)
            return false;
        const uint8_t* slot = record + recordLength_ + Field.Offset();
        if (slot[0] == 0) return false;
        if (Buffer != nullptr) std::memcpy(Buffer, slot + 1, size);
        return true;
    }
    // In the filter state the engine already points at the record under test, so the scope leaves
    // it alone. Otherwise the engine points at the chosen buffer until the method returns.
    TEngineRecordScope scope(*table_, State() == TDataSetState::dsFilter ? nullptr : record);
    // The framework's buffer is zeroed first, so a shorter string ends with a zero and a null
    // value leaves only zeros.
    if (Buffer != nullptr) std::memset(Buffer, 0, size);
    const int32_t n = Field.FieldNo();
    switch (Field.DataType()) {
    case TFieldType::ftString: {
        const std::string text = table_->GetTextN(n);
        const size_t length =
            std::min(std::strlen(text.c_str()), static_cast<size_t>(Field.Size()));
        if (Buffer != nullptr) std::memcpy(Buffer, text.data(), length);
        return length > 0;
    }
    case TFieldType::ftBoolean: {
        const int16_t value = table_->GetLogicalN(n) ? 1 : 0;
        if (Buffer != nullptr) std::memcpy(Buffer, &value, sizeof value);
        return true;
    }
    case TFieldType::ftDate: {
        int32_t days = 0;
        // Trailing blanks are trimmed, so a blank date field gives a short text and reads as null.
        if (!StoredDateToDays(std::string(TrimRight(table_->RawField(n))), days)) return false;
        if (Buffer != nullptr) std::memcpy(Buffer, &days, sizeof days);
        return true;
    }
    case TFieldType::ftFloat:
    case TFieldType::ftDateTime: {
        const double value = table_->GetNumberN(n);
        if (Buffer != nullptr) std::memcpy(Buffer, &value, sizeof value);
        return true;
    }
    case TFieldType::ftSmallint: {
        // std::nearbyint rounds under the current rounding mode, which by default sends halves to
        // even: 2.5 gives 2.
        const int16_t value = static_cast<int16_t>(std::nearbyint(table_->GetNumberN(n)));
        if (Buffer != nullptr) std::memcpy(Buffer, &value, sizeof value);
        return true;
    }
    case TFieldType::ftInteger: {
        const int32_t value = static_cast<int32_t>(std::nearbyint(table_->GetNumberN(n)));
        if (Buffer != nullptr) std::memcpy(Buffer, &value, sizeof value);
        return true;
    }
    case TFieldType::ftMemo:
    case TFieldType::ftBlob:
        // A memo or blob field counts as non-null when its stored number, the memo's block number,
        // is nonzero. The value itself is read through a blob stream.
        return std::nearbyint(table_->GetNumberN(n)) != 0;
    case TFieldType::ftUnknown:
        break;
    }
    return false;
}

void TTarnisDataSet::SetFieldData(TField& Field, const void* Buffer) {
    const TDataSetState state = State();
    const bool calcState = state == TDataSetState::dsCalcFields;
    // The calc, filter and new-value states accept values without raising a field-change event. Of
    // these, the calc state accepts only calculated fields.
    const bool quietState =
        calcState || state == TDataSetState::dsFilter || state == TDataSetState::dsNewValue;
    if (!EditStates(state) && !quietState) DatabaseError("Dataset not in edit or insert mode");
    uint8_t* record = ActiveRecBuf();
    if (record == nullptr) DatabaseError("Dataset not in edit or insert mode");
    const size_t size = static_cast<size_t>(Field.DataSize());
    if (Field.FieldNo() < 1) {
        uint8_t* slot = record + recordLength_ + Field.Offset();
        // A null value clears the flag byte and leaves the old value bytes in place.
        slot[0] = Buffer != nullptr ? 1 : 0;
        if (Buffer != nullptr) std::memcpy(slot + 1, Buffer, size);
    } else {
        if (calcState) DatabaseError("Dataset not in edit or insert mode");
        // In the filter state even a read-only field can be written, and it is written into the
        // record under test.
        if (Field.ReadOnly && state != TDataSetState::dsFilter)
            DatabaseErrorFmt("Field '%s' cannot be modified", Field.DisplayLabel());
        // Validate runs before the engine is touched, so anything it raises leaves the record
        // unchanged.
        Field.Validate(Buffer);
        TEngineRecordScope scope(*table_, state == TDataSetState::dsFilter ? nullptr : record);
        const int32_t n = Field.FieldNo();
        switch (Field.DataType()) {
        case TFieldType::ftString: {
            const char* text = static_cast<const char*>(Buffer);
            // The text ends at its first zero or at the field's data size, whichever comes first.
            // A null value writes an empty text.
            table_->PutTextN(n, text != nullptr ? std::string_view(text, strnlen(text, size))
                                                : std::string_view());
            break;
        }
        case TFieldType::ftSmallint: {
            int16_t value = 0;
            if (Buffer != nullptr) std::memcpy(&value, Buffer, sizeof value);
            table_->PutNumberN(n, value);
            break;
        }
        case TFieldType::ftInteger: {
            int32_t value = 0;
            if (Buffer != nullptr) std::memcpy(&value, Buffer, sizeof value);
            table_->PutNumberN(n, value);
            break;
        }
        case TFieldType::ftFloat:
        case TFieldType::ftDateTime: {
            double value = 0;
            if (Buffer != nullptr) std::memcpy(&value, Buffer, sizeof value);
            table_->PutNumberN(n, value);
            break;
        }
        case TFieldType::ftBoolean: {
            int16_t value = 0;
            if (Buffer != nullptr) std::memcpy(&value, Buffer, sizeof value);
            table_->PutLogicalN(n, value != 0);
            break;
        }
        case TFieldType::ftDate: {
            int32_t days = 0;
            if (Buffer != nullptr) std::memcpy(&days, Buffer, sizeof days);
            // The day count is written as "yyyymmdd" text straight into the field, without going
            // through the engine's date conversion.
            table_->PutRawN(n, DaysToStoredDate(days));
            break;
        }
        // Memo and blob values are written through TTNBlobStream, so setting them here leaves the
        // record as it was.
        case TFieldType::ftMemo:
        case TFieldType::ftBlob:
        case TFieldType::ftUnknown:
            break;
        }
    }
    if (!quietState) DataEvent(TDataEvent::deFieldChange, reinterpret_cast<intptr_t>(&Field));
}

void TTarnisDataSet::Translate(const char* Source, char* Dest, bool ToOem) {
    if (Dest == nullptr) return;
    if (Source == nullptr) {
        Dest[0] = '\0';
        return;
    }
    // The length comes from strlen, so the text ends at its first zero byte. With TranslateASCII
    // off, only the copy is made.
    const size_t length = std::strlen(Source);
    if (Source != Dest) std::memmove(Dest, Source, length);
    if (!TranslateASCII) return;
    if (ToOem)
        AnsiToOemBuff(Dest, length);
    else
        OemToAnsiBuff(Dest, length);
}

// ---- editing ----

void TTarnisDataSet::InternalEdit() {
    uint8_t* buffer = ActiveBuffer();
    TEngineRecordScope scope(*table_, buffer);
    // The engine rereads the buffer's record into the buffer, so the edit starts from the stored
    // values. The engine is also left on that record, which InternalPost relies on.
    table_->GoToRecord(BufferRecNo(buffer));
    if (!table_->LockRecord()) DatabaseError("Record is locked by another user");
    // While editLockHeld_ is set, old values come from SavedRecord, until the post or cancel.
    editLockHeld_ = true;
}

void TTarnisDataSet::InternalPost() {
    uint8_t* buffer = ActiveBuffer();
    {
        TEngineRecordScope scope(*table_, buffer);
        if (State() == TDataSetState::dsEdit) {
            // The pre-change image the index update relies on is the one InternalEdit
            // read; nothing moves the engine while the record is edited.
            assert(table_->RecNo == BufferRecNo(buffer));
            table_->ReplaceRecord(table_->RecNo);
        } else {
            // Any other state is an insert, and the buffer is appended as a new record.
            table_->AppendRecord();
        }
    }
    // The lock is released after the write, for both an edit and an insert.
    table_->ReleaseLock();
    editLockHeld_ = false;
    // With no jump pending, the next gmCurrent refetches the posted record instead of failing.
    pendingFirst_ = false;
    pendingLast_ = false;
    // The posted record carries the memos' block numbers, so the blob fields count as unmodified
    // again.
    ClearBlobsModified();
}

void TTarnisDataSet::InternalCancel() {
    ClearBlobsModified();
    // A cancel after the table has closed only resets the blob flags.
    if (table_ == nullptr) return;
    table_->ReleaseLock();
    editLockHeld_ = false;
}

void TTarnisDataSet::ClearBlobsModified() {
    for (int32_t i = 0; i < FieldCount(); ++i)
        if (auto* blob = dynamic_cast<TBlobField*>(&Fields(i))) blob->Modified = false;
}

void TTarnisDataSet::InternalDelete() {
    {
        TEngineRecordScope scope(*table_, ActiveBuffer());
        try {
            // The engine sees deleted records during the delete, and the dataset's own setting
            // returns afterwards.
            TUseDeletedScope all(*table_, true, useDeleted_);
            table_->DeleteRecord();
        } catch (const std::exception&) {
            // Any engine error here is reported as a single database error.
            DatabaseError("Cannot delete the record");
        }
    }
    TEngineRecordScope own(*table_, table_->RecordBuffer.get());
    // MoveSame rereads where the engine stands in its own image. If that is the end, the engine
    // steps back to the record before it.
    table_->GoToRecord(MoveSame);
    if (table_->AtEof) table_->GoToRecord(MovePrior);
}

void TTarnisDataSet::Recall() {
    CheckActive();
    uint8_t* buffer = ActiveBuffer();
    if (buffer == nullptr) DatabaseError("Cannot recall the record");
    // CursorPosChanged followed by UpdateCursorPos makes the framework put the engine back on the
    // active record, through InternalSetToRecord, before the recall.
    CursorPosChanged();
    UpdateCursorPos();
    TEngineRecordScope scope(*table_, buffer);
    try {
        TUseDeletedScope all(*table_, true, useDeleted_);
        table_->RecallRecord();
    } catch (const std::exception&) {
        DatabaseError("Cannot recall the record");
    }
}

void TTarnisDataSet::InternalRefresh() {
    uint8_t* buffer = ActiveBuffer();
    if (buffer != nullptr) {
        TEngineRecordScope scope(*table_, buffer);
        // The engine rereads the active buffer's record, then rebuilds its filter.
        table_->GoToRecord(BufferRecNo(buffer));
    }
    table_->RebuildFilter();
}

void TTarnisDataSet::InternalAfterInsert() {
    // A new record stands after the last one, so the engine is set to the end rather than the
    // start.
    table_->AtBof = false;
    table_->AtEof = true;
}

// ---- hooks ----

void TTarnisDataSet::TableStatus(int32_t Stat1, int32_t Stat2, int32_t Stat3) {
    if (OnStatus) OnStatus(Stat1, Stat2, Stat3);
}

int32_t TTarnisDataSet::TableFormula(std::string_view Who, std::string_view Name, uint8_t* Buffer,
                                     char& Typ, bool& Chg) {
    // With no handler, or a handler that leaves handled false, the engine gets -1. It gets 0 when
    // the handler dealt with the call.
    if (!OnFormula) return -1;
    bool handled = false;
    // The temporary filter state makes field reads inside the handler use the engine's current
    // record. The old state returns both on a normal return and when the handler raises.
    const TDataSetState old = SetTempState(TDataSetState::dsFilter);
    try {
        OnFormula(Who, Name, Buffer, Typ, Chg, handled);
    } catch (...) {
        RestoreState(old);
        throw;
    }
    RestoreState(old);
    return handled ? 0 : -1;
}

bool TTarnisDataSet::TableAcceptsRecord() {
    // A record always passes when the dataset is closed, unfiltered or has no OnFilterRecord.
    // Otherwise FilterRecord decides.
    if (!Active() || !filtered_ || !OnFilterRecord) return true;
    return FilterRecord();
}

// ---- memo streams ----

std::unique_ptr<TStream> TTarnisDataSet::CreateBlobStream(TField& Field, TBlobStreamMode Mode) {
    auto* blob = dynamic_cast<TBlobField*>(&Field);
    // Only a blob field of this dataset can get a stream, because the stream works through this
    // dataset's table.
    if (blob == nullptr || blob->DataSet() != this)
        DatabaseErrorFmt("Field '%s' is not of the expected type", Field.DisplayLabel());
    return std::make_unique<TTNBlobStream>(*blob, Mode);
}

// ---- filter ----

std::string TTarnisDataSet::ToEngineText(const std::string& Text) {
    std::string text = Text;
    // The copy is translated in place and keeps the length of Text.
    Translate(text.c_str(), text.data(), true);
    return text;
}

void TTarnisDataSet::ApplyFilter(const std::string& Text, unsigned Options) {
    // A closed or unfiltered dataset only remembers the text and options, and SetFiltered applies
    // them when filtering is switched on.
    if (Active() && filtered_) {
        CheckBrowseMode();
        table_->SetFilterActive(true);
        // foCaseInsensitive turns on case-blind comparison, and foNoPartialCompare turns off
        // partial comparison.
        table_->SetFilter(ToEngineText(Text), (Options & foCaseInsensitive) != 0,
                          (Options & foNoPartialCompare) == 0);
        CursorPosChanged();
        First();
    }
    filter_ = Text;
    filterOptions_ = Options;
}

void TTarnisDataSet::SetFiltered(bool Value) {
    if (!Active()) {
        filtered_ = Value;
        return;
    }
    CheckBrowseMode();
    // Only a real change switches the engine's filter. Either way the cursor goes back to First.
    if (Value != filtered_) {
        filtered_ = Value;
        table_->SetFilterActive(Value);
        if (Value) ApplyFilter(filter_, filterOptions_);
    }
    CursorPosChanged();
    First();
}

// ---- searches ----

TVobjIndexTag* TTarnisDataSet::Tag(int32_t N) const {
    CheckActive();
    return table_->TagByGlobalNumber(N);
}

int32_t TTarnisDataSet::TagCount() const {
    CheckActive();
    int32_t count = 0;
    // Tags are counted over every occupied index slot, and Tag numbers them from 1 across all
    // files.
    for (const auto& file : table_->IndexSlots)
        if (file) count += file->TagCount();
    return count;
}

std::string TTarnisDataSet::TagName(int32_t N) const {
    const TVobjIndexTag* tag = Tag(N);
    return tag != nullptr ? tag->TagName : std::string();
}

std::string TTarnisDataSet::TagKeyExpression(int32_t N) const {
    const TVobjIndexTag* tag = Tag(N);
    return tag != nullptr ? tag->KeyExpression.value_or("") : std::string();
}

std::string TTarnisDataSet::TagForExpression(int32_t N) const {
    const TVobjIndexTag* tag = Tag(N);
    return tag != nullptr ? tag->ForExpression.value_or("") : std::string();
}

std::string TTarnisDataSet::CurrentTagName() const {
    CheckActive();
    return table_->MasterTag != nullptr ? table_->MasterTagName : std::string();
}

std::string TTarnisDataSet::TagForKey(const std::string& KeyFields) const {
    // Example: "  name " is compared as "NAME". Only tags with no FOR expression qualify, and the
    // first match by tag number wins.
    const std::string wanted = AnsiUpperCase(std::string(Trim(KeyFields)));
    const int32_t count = TagCount();
    for (int32_t n = 1; n <= count; ++n) {
        if (!Trim(TagForExpression(n)).empty()) continue;
        if (AnsiUpperCase(std::string(Trim(TagKeyExpression(n)))) == wanted) return TagName(n);
    }
    return {};
}

int32_t TTarnisDataSet::SearchRecord(const std::string& Key, int32_t FieldNo, uint16_t Mode) {
    CheckBrowseMode();
    // Controls stay disabled for the whole search and are enabled again on every way out.
    DisableControls();
    uint16_t count = 0;
    try {
        if (BeforeScroll) BeforeScroll(*this);
        TEngineRecordScope own(*table_, table_->RecordBuffer.get());
        // The mode flags are handed to the engine's SearchOptions before SearchField runs.
        table_->SearchOptions = Mode;
        uint16_t field = static_cast<uint16_t>(FieldNo);
        int32_t start = 0;
        count = table_->SearchField(Key, field, start, 0);
        CursorPosChanged();
        // A count above 0 means a match was found. The pending jumps are cleared and the window is
        // refetched around the engine's record.
        if (count > 0) {
            pendingFirst_ = pendingLast_ = false;
            Resync(true, true);
            if (AfterScroll) AfterScroll(*this);
        }
    } catch (...) {
        EnableControls();
        throw;
    }
    EnableControls();
    return count;
}

bool TTarnisDataSet::Locate(const std::string& KeyFields, const std::string& KeyValue,
                            unsigned Options) {
    CheckActive();
    if (table_->RecordCount == 0) return false;
    CheckBrowseMode();
    const bool caseInsensitive = (Options & unsigned(TLocateOption::loCaseInsensitive)) != 0;
    const bool partial = (Options & unsigned(TLocateOption::loPartialKey)) != 0;
    std::string key = ToEngineText(KeyValue);
    // A case-blind search never uses a tag. Any other search uses a tag whose key expression is
    // exactly KeyFields, if there is one.
    const std::string tag = caseInsensitive ? std::string() : TagForKey(KeyFields);
    if (tag.empty()) {
        uint16_t mode = so::Anchored | (partial ? so::Wildcards : so::Exact);
        // Example: a partial key "SMI" is searched as "SMI*" in wildcard mode.
        if (partial) key += "*";
        if (caseInsensitive) mode |= so::CaseInsensitive;
        const int32_t field = table_->FieldNumber(KeyFields);
        // Field 0 would search every field.
        if (field == 0) DatabaseErrorFmt("Field '%s' not found", KeyFields);
        return SearchRecord(key, field, mode) > 0;
    }
    const std::string rememberedIndex = indexName_;
    // The tag is selected through SetIndexName, which posts pending edits and reapplies the master
    // range. The earlier index is restored on every way out.
    SetIndexName(tag);
    bool found = false;
    try {
        if (BeforeScroll) BeforeScroll(*this);
        CursorPosChanged();
        TEngineRecordScope own(*table_, table_->RecordBuffer.get());
        table_->ExactMatch = !partial;
        table_->NearMatch = false;
        const int32_t remembered = RecNo();
        found = table_->SeekKey(key);
        if (found) {
            pendingFirst_ = pendingLast_ = false;
            Resync(true, true);
            if (AfterScroll) AfterScroll(*this);
        } else if (remembered > 0) {
            table_->GoToRecord(remembered);
        }
    } catch (...) {
        SetIndexName(rememberedIndex);
        throw;
    }
    SetIndexName(rememberedIndex);
    return found;
}

TLookupResult TTarnisDataSet::Lookup(const std::string& KeyFields, const std::string& KeyValue,
                                     const std::string& ResultField) {
    CheckActive();
    // An empty table gives no result without searching.
    if (table_->RecordCount == 0) return false;
    CheckBrowseMode();
    // Unlike Locate, Lookup never moves the dataset: the engine is put back and no Resync or
    // scroll event follows.
    TEngineRecordScope own(*table_, table_->RecordBuffer.get());
    const int32_t remembered = RecNo();
    const std::string rememberedTag = CurrentTagName();
    const std::string key = ToEngineText(KeyValue);
    const std::string tag = TagForKey(KeyFields);
    bool found = false;
    std::string text;
    const auto search = [&] {
        if (!tag.empty()) {
            SelectTag(tag, false);
            table_->ExactMatch = false;
            table_->NearMatch = false;
            found = table_->SeekKey(key);
        } else {
            // Without a tag, the field search always uses anchored wildcard mode, whatever options
            // the caller wants.
            table_->SearchOptions = so::Anchored | so::Wildcards;
            const int32_t field = table_->FieldNumber(KeyFields);
            if (field == 0) DatabaseErrorFmt("Field '%s' not found", KeyFields);
            uint16_t number = static_cast<uint16_t>(field);
            int32_t start = 0;
            found = table_->SearchField(key, number, start, 0) > 0;
        }
        // The result is read while the engine still stands on the match, before restore moves it
        // away.
        if (found) text = table_->GetText(ResultField);
    };
    // Whatever the search did, the engine goes back to the tag and the record the
    // dataset shows.
    const auto restore = [&] {
        if (!tag.empty()) SelectTag(rememberedTag, false);
        if (remembered > 0) table_->GoToRecord(remembered);
        CursorPosChanged();
    };
    try {
        search();
    } catch (...) {
        restore();
        throw;
    }
    restore();
    if (!found) return {};
    // The engine's text is OEM, and is turned into ANSI in place before it is returned.
    Translate(text.c_str(), text.data(), false);
    return text;
}

// ---- range and master link ----

void TTarnisDataSet::SetRange(const std::string& Low, const std::string& High) {
    CheckActive();
    CheckBrowseMode();
    constexpr size_t MaxBound = 255;
    TEngineRecordScope own(*table_, table_->RecordBuffer.get());
    // Each bound is cut at MaxBound characters and then translated, and both ends are included in
    // the range.
    table_->SetKeyRange(ToEngineText(Low.substr(0, MaxBound)),
                        ToEngineText(High.substr(0, MaxBound)), true, true);
    CursorPosChanged();
    First();
}

bool TTarnisDataSet::MasterValue(std::string& Value) const {
    const TDataSource* source = MasterSource();
    if (source == nullptr || source->DataSet() == nullptr || !source->DataSet()->Active())
        return false;
    // MasterFields names a single master field, whose text value becomes the key. An inactive or
    // missing master gives no value.
    Value = source->DataSet()->FieldByName(MasterFields()).AsString();
    return true;
}

void TTarnisDataSet::MasterChanged() {
    std::string value;
    if (!Active() || !MasterValue(value)) return;
    CheckBrowseMode();
    // The range is the single key of the master's value, with the low and high bounds equal.
    SetRange(value, value);
}

void TTarnisDataSet::MasterDisabled() {
    // A disabled master clears the range to empty bounds.
    if (Active()) SetRange("", "");
}

void TTarnisDataSet::ApplyMasterRange() {
    std::string value;
    if (!MasterValue(value)) return;
    // The master's value is ANSI like every field value: the keys are OEM.
    const std::string key = ToEngineText(value);
    TEngineRecordScope own(*table_, table_->RecordBuffer.get());
    // Unlike SetRange, this does not move to First. The callers refetch for themselves.
    table_->SetKeyRange(key, key, true, true);
}

// ---- maintenance ----

void TTarnisDataSet::Pack() {
    CheckActive();
    CheckBrowseMode();
    TEngineRecordScope own(*table_, table_->RecordBuffer.get());
    // Caching is switched off before the pack. Afterwards the cursor is only marked as moved, with
    // no refetch.
    table_->SetCacheAllowed(false);
    table_->Pack();
    CursorPosChanged();
}

void TTarnisDataSet::Reindex() {
    CheckActive();
    CheckBrowseMode();
    TEngineRecordScope own(*table_, table_->RecordBuffer.get());
    // As after Pack, the dataset only marks its cursor as moved, and leaves the refetch to the
    // framework.
    table_->Reindex();
    CursorPosChanged();
}

} // namespace tarnis
