/*
 * Implements the generic dataset over a derived class's Internal... cursor operations and a set of
 * record buffers. buffers_ holds bufferCount_ + 1 entries. The first recordCount_ entries form the
 * fetched window, and activeRecord_ indexes the record shown to controls. currentRecord_ marks the
 * buffer the underlying cursor sits on, with -1 meaning unknown. The entry at index recordCount_
 * is the spare that GetRecord fills before a rotation puts it in place. Rotations are reported
 * through Shift, and the notice that follows passes shift_ as its Info. Navigation and editing
 * first call CheckBrowseMode, which posts or cancels a pending edit, and DisableControls can hold
 * back notices to the links.
 */
#include "platform/db/data_set.h"

#include "platform/code_page.h"
#include "platform/db/data_link.h"
#include "platform/db/data_source.h"
#include "platform/db/database_error.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

namespace tarnis {

namespace {

bool EditModes(TDataSetState State) {
    return State == TDataSetState::dsEdit || State == TDataSetState::dsInsert;
}

// Puts the state back when an operation leaves by an exception.
class TStateGuard {
public:
    // Sets the temporary state at once; the destructor restores the saved state on every exit,
    // including exceptions.
    TStateGuard(TDataSetState& State, TDataSetState Temporary) : state_(State), saved_(State) {
        state_ = Temporary;
    }
    ~TStateGuard() { state_ = saved_; }
    TStateGuard(const TStateGuard&) = delete;
    TStateGuard& operator=(const TStateGuard&) = delete;

private:
    TDataSetState& state_;
    TDataSetState saved_;
};

} // namespace

TDataSet::TDataSet() = default;

// Iterates over a copy because a source's notice may change the list.
TDataSet::~TDataSet() {
    // A derived dataset closes itself (its Internal... operations are gone here);
    // the sources forget it, and their links see it inactive.
    for (TDataSource* source : std::vector<TDataSource*>(dataSources_)) {
        source->dataSet_ = nullptr;
        source->DataEvent(TDataEvent::deUpdateState, 0);
    }
}

void TDataSet::CheckActive() const {
    if (!Active()) DatabaseError("Cannot perform this operation on a closed dataset");
}

void TDataSet::CheckInactive() const {
    if (Active()) DatabaseError("Cannot perform this operation on an open dataset");
}

void TDataSet::Fire(const TDataSetNotifyEvent& Event) {
    if (Event) Event(*this);
}

// ---- open and close ----

void TDataSet::SetActive(bool Value) {
    if (Value == Active()) return;
    if (Value) {
        Fire(BeforeOpen);
        try {
            // A failed open sets the state to inactive and calls CloseCursor to release what
            // OpenCursor had acquired, then rethrows.
            OpenCursor();
        } catch (...) {
            SetState(TDataSetState::dsInactive);
            CloseCursor();
            throw;
        }
        Fire(AfterOpen);
        // AfterScroll fires only when the dataset is not empty.
        if (!IsEmpty()) Fire(AfterScroll);
    } else {
        Fire(BeforeClose);
        // Closing discards a pending edit or insert without posting it.
        if (EditModes(state_)) {
            InternalCancel();
            modified_ = false;
        }
        SetState(TDataSetState::dsInactive);
        CloseCursor();
        Fire(AfterClose);
    }
}

void TDataSet::OpenCursor() {
    InternalOpen();
    UpdateBufferCount();
    ClearBuffers();
    // The state becomes browse, and links hear of it, before the first records are read and the
    // change notice goes out.
    SetState(TDataSetState::dsBrowse);
    GetNextRecords();
    // A freshly opened cursor is at its start; eof_ is set only when no record was read.
    bof_ = true;
    eof_ = recordCount_ == 0;
    DataEvent(TDataEvent::deDataSetChange);
}

void TDataSet::CloseCursor() {
    if (IsCursorOpen()) InternalClose();
    // Fields are unbound before default fields are destroyed. state_ is set directly, so no state
    // notice is sent from here.
    BindFields(false);
    DestroyDefaultFields();
    buffers_.clear();
    calcBufferStore_.reset();
    calcBuffer_ = nullptr;
    bufferCount_ = 0;
    recordCount_ = 0;
    activeRecord_ = 0;
    currentRecord_ = -1;
    bof_ = eof_ = true;
    modified_ = false;
    state_ = TDataSetState::dsInactive;
}

void TDataSet::UpdateFieldDefs() {
    InternalInitFieldDefs();
}

void TDataSet::CreateFields() {
    // Fields the application added are kept. Fields are created only when there are none, and a
    // def for which CreateField gives nothing is skipped.
    if (!fields_.empty()) return;
    for (int32_t i = 0; i < FieldDefs.Count(); ++i) {
        const TFieldDef& def = FieldDefs[i];
        std::unique_ptr<TField> field = CreateField(def.DataType, def.Size);
        if (!field) continue;
        field->FieldName = def.Name;
        field->Required = def.Required;
        fields_.push_back(std::move(field));
    }
    defaultFields_ = true;
}

void TDataSet::BindFields(bool Binding) {
    // Calculated fields are placed one after another in the calculated area, each taking 1 +
    // DataSize bytes. Example: DataSize 4 and 8 get offsets 0 and 5, and calcFieldsSize_ ends at
    // 14. Data fields are matched to a def by name and must agree in type and size.
    calcFieldsSize_ = 0;
    for (auto& field : fields_) {
        if (!Binding) {
            field->Bind(this, 0, 0);
            continue;
        }
        if (field->Calculated()) {
            field->Bind(this, -1, calcFieldsSize_);
            calcFieldsSize_ += 1 + field->DataSize();
            continue;
        }
        const TFieldDef* def = FieldDefs.Find(field->FieldName);
        if (def == nullptr) DatabaseErrorFmt("Field '%s' not found", field->FieldName);
        if (def->DataType != field->DataType() || def->Size != field->Size())
            DatabaseErrorFmt("Field '%s' is not of the expected type", field->DisplayLabel());
        field->Bind(this, def->FieldNo, 0);
    }
}

void TDataSet::DestroyDefaultFields() {
    if (defaultFields_) fields_.clear();
    defaultFields_ = false;
}

TField& TDataSet::AddField(std::unique_ptr<TField> Field) {
    // Fields can be added only while the dataset is closed.
    CheckInactive();
    fields_.push_back(std::move(Field));
    fields_.back()->Bind(this, 0, 0);
    return *fields_.back();
}

TField* TDataSet::FindField(const std::string& Name) const {
    for (const auto& field : fields_)
        if (AnsiCompareText(field->FieldName, Name) == 0) return field.get();
    return nullptr;
}

TField& TDataSet::FieldByName(const std::string& Name) const {
    TField* field = FindField(Name);
    if (field == nullptr) DatabaseErrorFmt("Field '%s' not found", Name);
    return *field;
}

// ---- buffers ----

uint8_t* TDataSet::ActiveBuffer() const {
    // Null when no buffers exist or the active index is past the fetched records.
    if (buffers_.empty() || activeRecord_ >= recordCount_) return nullptr;
    return buffers_[static_cast<size_t>(activeRecord_)].get();
}

void TDataSet::SetActiveRecord(int32_t Index) {
    // Index 0 is also allowed on an empty dataset.
    assert(Index >= 0 && (Index < recordCount_ || recordCount_ == 0));
    activeRecord_ = Index;
}

void TDataSet::UpdateBufferCount() {
    int32_t wanted = 1;
    for (TDataSource* source : dataSources_)
        for (TDataLink* link : source->Links())
            wanted = std::max(wanted, link->BufferCount());
    if (IsCursorOpen()) SetBufferCount(wanted);
}

void TDataSet::SetBufferCount(int32_t Value) {
    // Returns early only when buffers already exist, so the first call after opening allocates
    // even at an unchanged count.
    if (Value == bufferCount_ && !buffers_.empty()) return;
    shift_ = 0;
    const size_t size = static_cast<size_t>(RecordBufferSize());
    // The calculated-record buffer is made once per open; CloseCursor resets it.
    if (!calcBufferStore_) {
        calcBufferStore_ = std::make_unique<uint8_t[]>(size);
        calcBuffer_ = calcBufferStore_.get();
    }
    if (Value < bufferCount_ && recordCount_ > Value) {
        // Keep the records around the active one: drop from the front what does not
        // fit before it, the rest from the back.
        const int32_t dropFront = std::max(0, activeRecord_ - Value + 1);
        std::rotate(buffers_.begin(), buffers_.begin() + dropFront, buffers_.end());
        activeRecord_ -= dropFront;
        if (currentRecord_ >= 0) currentRecord_ -= dropFront;
        if (currentRecord_ < 0 || currentRecord_ >= Value) currentRecord_ = -1;
        recordCount_ = Value;
        Shift(dropFront);
    }
    // The spare buffer at index Value stays allocated.
    while (static_cast<int32_t>(buffers_.size()) < Value + 1) {
        buffers_.push_back(std::make_unique<uint8_t[]>(size));
        std::memset(buffers_.back().get(), 0, size);
    }
    buffers_.resize(static_cast<size_t>(Value) + 1);
    const int32_t old = bufferCount_;
    bufferCount_ = Value;
    // A larger window fills first after its last record and then before its first.
    if (state_ == TDataSetState::dsBrowse && Value > old && recordCount_ > 0) {
        GetNextRecords();
        GetPriorRecords();
    }
    // old is 0 only for the first sizing after an open, whose own change notice follows in
    // OpenCursor.
    if (state_ != TDataSetState::dsInactive && old > 0) {
        DataEvent(TDataEvent::deDataSetChange, shift_);
        shift_ = 0;
    }
}

void TDataSet::ClearBuffers() {
    recordCount_ = 0;
    activeRecord_ = 0;
    currentRecord_ = -1;
    bof_ = eof_ = true;
}

void TDataSet::ActivateBuffers() {
    recordCount_ = 1;
    activeRecord_ = 0;
    currentRecord_ = 0;
    bof_ = eof_ = false;
}

void TDataSet::SetCurrentRecord(int32_t Index) {
    if (currentRecord_ == Index) return;
    uint8_t* buffer = buffers_[static_cast<size_t>(Index)].get();
    // Puts the cursor on the buffer's record. The placeholders for the start and the end move it
    // to the first or last record.
    switch (GetBookmarkFlag(buffer)) {
    case TBookmarkFlag::bfCurrent:
    case TBookmarkFlag::bfInserted:
        InternalSetToRecord(buffer);
        break;
    case TBookmarkFlag::bfBOF:
        InternalFirst();
        break;
    case TBookmarkFlag::bfEOF:
        InternalLast();
        break;
    }
    currentRecord_ = Index;
}

void TDataSet::UpdateCursorPos() {
    if (recordCount_ > 0) SetCurrentRecord(activeRecord_);
}

bool TDataSet::GetNextRecord() {
    // The cursor must sit on the last fetched record before reading the one after it; the record
    // is read into the spare.
    if (recordCount_ > 0) SetCurrentRecord(recordCount_ - 1);
    uint8_t* spare = buffers_[static_cast<size_t>(recordCount_)].get();
    if (GetRecord(spare, TGetMode::gmNext, true) != TGetResult::grOK) {
        CursorPosChanged();
        return false;
    }
    if (recordCount_ == 0) {
        ActivateBuffers();
        return true;
    }
    // With room left, the spare becomes the new last record. In a full window the buffers rotate
    // left by one, and the oldest becomes the spare. Example: [A,B,C,S] reads D into S and becomes
    // [B,C,D,A]; an active index of 1 becomes 0, still on B.
    if (recordCount_ < bufferCount_) {
        ++recordCount_;
    } else {
        std::rotate(buffers_.begin(), buffers_.begin() + 1, buffers_.end());
        activeRecord_ = std::max(0, activeRecord_ - 1);
        Shift(1);
    }
    currentRecord_ = recordCount_ - 1;
    return true;
}

bool TDataSet::GetPriorRecord() {
    if (recordCount_ > 0) SetCurrentRecord(0);
    uint8_t* spare = buffers_[static_cast<size_t>(recordCount_)].get();
    if (GetRecord(spare, TGetMode::gmPrior, true) != TGetResult::grOK) {
        CursorPosChanged();
        return false;
    }
    if (recordCount_ == 0) {
        ActivateBuffers();
        return true;
    }
    // Rotating [0, recordCount_] brings the spare to the front. Example: [A,B,C,S] with Z read
    // gives [Z,A,B,C]. In a full window, count 3 stays and C's buffer becomes the spare.
    std::rotate(buffers_.begin(), buffers_.begin() + recordCount_,
                buffers_.begin() + recordCount_ + 1);
    if (recordCount_ < bufferCount_) ++recordCount_;
    // The active index follows its record, or stays on the last row if that record was dropped.
    activeRecord_ = std::min(activeRecord_ + 1, recordCount_ - 1);
    Shift(-1);
    currentRecord_ = 0;
    return true;
}

void TDataSet::GetNextRecords() {
    // Reads until the window is full or the cursor finds no more records.
    while (recordCount_ < bufferCount_ && GetNextRecord()) {
    }
}

void TDataSet::GetPriorRecords() {
    while (recordCount_ < bufferCount_ && GetPriorRecord()) {
    }
}

// ---- navigation ----

void TDataSet::First() {
    CheckBrowseMode();
    Fire(BeforeScroll);
    ClearBuffers();
    InternalFirst();
    shift_ = 0;
    // Rebuilds the window from the first record. bof_ is true even when records exist; eof_ is
    // true only when none was read.
    GetNextRecords();
    bof_ = true;
    eof_ = recordCount_ == 0;
    DataEvent(TDataEvent::deDataSetChange);
    Fire(AfterScroll);
}

void TDataSet::Last() {
    CheckBrowseMode();
    Fire(BeforeScroll);
    ClearBuffers();
    InternalLast();
    shift_ = 0;
    // Filling backwards from the end leaves the last record in the last filled buffer, which
    // becomes active.
    GetPriorRecords();
    activeRecord_ = std::max(0, recordCount_ - 1);
    eof_ = true;
    bof_ = recordCount_ == 0;
    DataEvent(TDataEvent::deDataSetChange);
    Fire(AfterScroll);
}

int32_t TDataSet::MoveBy(int32_t Distance) {
    CheckBrowseMode();
    int32_t moved = 0;
    // A move of zero, or a move towards an end already reached, returns 0 with no events.
    if ((Distance > 0 && eof_) || (Distance < 0 && bof_) || Distance == 0) return 0;
    Fire(BeforeScroll);
    bof_ = eof_ = false;
    const int32_t oldCount = recordCount_;
    shift_ = 0;
    while (Distance > 0) {
        // Moves within the window first and reads only at its edge. moved counts the steps
        // actually taken, with sign. Example: MoveBy(3) with only 1 more record returns 1 and sets
        // eof_.
        if (activeRecord_ < recordCount_ - 1) {
            ++activeRecord_;
        } else if (GetNextRecord()) {
            activeRecord_ = recordCount_ - 1;
        } else {
            eof_ = true;
            break;
        }
        ++moved;
        --Distance;
    }
    while (Distance < 0) {
        if (activeRecord_ > 0) {
            --activeRecord_;
        } else if (GetPriorRecord()) {
            activeRecord_ = 0;
        } else {
            bof_ = true;
            break;
        }
        --moved;
        ++Distance;
    }
    if (recordCount_ == 0) bof_ = eof_ = true;
    // A change in the number of fetched records means the window grew, so links get a full change
    // rather than a scroll.
    DataEvent(recordCount_ != oldCount ? TDataEvent::deDataSetChange : TDataEvent::deDataSetScroll,
              shift_);
    Fire(AfterScroll);
    return moved;
}

void TDataSet::Resync(bool Exact, bool Center) {
    uint8_t* spare = buffers_[static_cast<size_t>(recordCount_)].get();
    // Exact requires the cursor's own record. Otherwise the current, next or prior record will do,
    // and if none exists the window is emptied.
    if (Exact) {
        CursorPosChanged();
        if (GetRecord(spare, TGetMode::gmCurrent, true) != TGetResult::grOK)
            DatabaseError("Record not found");
    } else if (GetRecord(spare, TGetMode::gmCurrent, false) != TGetResult::grOK &&
               GetRecord(spare, TGetMode::gmNext, false) != TGetResult::grOK &&
               GetRecord(spare, TGetMode::gmPrior, false) != TGetResult::grOK) {
        ClearBuffers();
        DataEvent(TDataEvent::deDataSetChange);
        return;
    }
    // Center puts the record mid-window: BufferCount 5 gives 2 records before it. Otherwise it
    // keeps its former row.
    int32_t before = Center ? (bufferCount_ - 1) / 2 : activeRecord_;
    // The record just read becomes buffer 0, the only one.
    std::swap(buffers_[0], buffers_[static_cast<size_t>(recordCount_)]);
    ActivateBuffers();
    shift_ = 0;
    // Reads up to `before` prior records, then fills after, then fills before again if the end
    // came first.
    while (before > 0 && recordCount_ < bufferCount_ && GetPriorRecord())
        --before;
    GetNextRecords();
    GetPriorRecords();
    DataEvent(TDataEvent::deDataSetChange);
}

void TDataSet::Refresh() {
    CheckBrowseMode();
    // The cursor is placed on the active record before the refresh, so Resync rebuilds the window
    // around it.
    UpdateCursorPos();
    InternalRefresh();
    Resync(false, false);
}

// ---- editing ----

void TDataSet::InitRecord(uint8_t* Buffer) {
    InternalInitRecord(Buffer);
    ClearCalcFields(Buffer);
    // The flag marks the buffer as a new record, so GetBookmark gives no bookmark for it.
    SetBookmarkFlag(Buffer, TBookmarkFlag::bfInserted);
}

void TDataSet::BeginInsertAppend() {
    CheckBrowseMode();
    if (!CanModify()) DatabaseError("Cannot modify a read-only dataset");
    Fire(BeforeInsert);
    Fire(BeforeScroll);
}

void TDataSet::EndInsertAppend() {
    SetState(TDataSetState::dsInsert);
    // If OnNewRecord throws, the insert is cancelled, the state returns to browse, and the window
    // is rebuilt before the exception passes on.
    try {
        if (OnNewRecord) OnNewRecord(*this);
    } catch (...) {
        InternalCancel();
        SetState(TDataSetState::dsBrowse);
        Resync(false, false);
        throw;
    }
    // Values set by OnNewRecord do not count as changes, so CheckBrowseMode cancels rather than
    // posts a new record that was never touched.
    modified_ = false;
    DataEvent(TDataEvent::deDataSetChange);
    InternalAfterInsert();
    Fire(AfterInsert);
    Fire(AfterScroll);
}

void TDataSet::Insert() {
    BeginInsertAppend();
    // The active record's bookmark is taken before the rotation overwrites the active index.
    const TBookmark before = recordCount_ > 0 ? GetBookmarkData(ActiveBuffer()) : TBookmark();
    UpdateCursorPos();
    // The new record goes in front of the active one; a full window drops its last.
    std::rotate(buffers_.begin() + activeRecord_, buffers_.begin() + recordCount_,
                buffers_.begin() + recordCount_ + 1);
    // A full window drops its last record; only a window with room grows.
    if (recordCount_ < bufferCount_) ++recordCount_;
    uint8_t* buffer = buffers_[static_cast<size_t>(activeRecord_)].get();
    InitRecord(buffer);
    // Going back to the new record means going to the one it stands before.
    if (!before.empty())
        SetBookmarkData(buffer, before);
    else
        SetBookmarkFlag(buffer, TBookmarkFlag::bfEOF);
    // The cursor's position no longer matches a buffer.
    CursorPosChanged();
    bof_ = eof_ = false;
    EndInsertAppend();
}

void TDataSet::Append() {
    BeginInsertAppend();
    ClearBuffers();
    // Rebuilds the window with the new record as its only entry. Its end placeholder makes the
    // SetCurrentRecord(0) in GetPriorRecord call InternalLast (currentRecord_ is -1), so the
    // records read backwards are the last ones and the new record ends up last.
    uint8_t* buffer = buffers_[0].get();
    InitRecord(buffer);
    SetBookmarkFlag(buffer, TBookmarkFlag::bfEOF);
    recordCount_ = 1;
    activeRecord_ = 0;
    currentRecord_ = -1;
    bof_ = false;
    GetPriorRecords();
    eof_ = true;
    EndInsertAppend();
}

void TDataSet::Edit() {
    if (EditModes(state_)) return;
    CheckActive();
    // Editing an empty dataset becomes an insert.
    if (recordCount_ == 0) {
        Insert();
        return;
    }
    CheckBrowseMode();
    if (!CanModify()) DatabaseError("Cannot modify a read-only dataset");
    Fire(BeforeEdit);
    UpdateCursorPos();
    // The error handler can retry or abort the edit through CheckOperation.
    CheckOperation([this] { InternalEdit(); }, OnEditError);
    GetCalcFields(ActiveBuffer());
    SetState(TDataSetState::dsEdit);
    modified_ = false;
    DataEvent(TDataEvent::deRecordChange);
    Fire(AfterEdit);
}

void TDataSet::UpdateRecord() {
    if (!EditModes(state_)) DatabaseError("Dataset not in edit or insert mode");
    // Links write their pending values here, even while controls are disabled.
    DataEvent(TDataEvent::deUpdateRecord);
}

void TDataSet::Post() {
    UpdateRecord();
    DataEvent(TDataEvent::deCheckBrowseMode);
    Fire(BeforePost);
    CheckOperation([this] { InternalPost(); }, OnPostError);
    SetState(TDataSetState::dsBrowse);
    modified_ = false;
    // After the post the window is rebuilt around the cursor's record.
    Resync(false, false);
    Fire(AfterPost);
}

void TDataSet::Cancel() {
    if (!EditModes(state_)) return;
    DataEvent(TDataEvent::deCheckBrowseMode);
    Fire(BeforeCancel);
    const bool wasInsert = state_ == TDataSetState::dsInsert;
    UpdateCursorPos();
    InternalCancel();
    SetState(TDataSetState::dsBrowse);
    modified_ = false;
    // After a cancelled insert the window must lose the new buffer; after a cancelled edit the
    // record is read again.
    if (wasInsert || recordCount_ > 0) Resync(false, false);
    Fire(AfterCancel);
}

void TDataSet::Delete() {
    CheckActive();
    if (state_ == TDataSetState::dsInsert) {
        Cancel();
        return;
    }
    // Deleting in an empty dataset is refused; a pending insert is cancelled instead.
    if (recordCount_ == 0) DatabaseError("Cannot perform this operation on an empty dataset");
    DataEvent(TDataEvent::deCheckBrowseMode);
    Fire(BeforeDelete);
    Fire(BeforeScroll);
    // The cursor may have been moved by a search since it was last on this buffer.
    CursorPosChanged();
    UpdateCursorPos();
    CheckOperation([this] { InternalDelete(); }, OnDeleteError);
    SetState(TDataSetState::dsBrowse);
    modified_ = false;
    Resync(false, false);
    Fire(AfterDelete);
    Fire(AfterScroll);
}

void TDataSet::CheckBrowseMode() {
    CheckActive();
    DataEvent(TDataEvent::deCheckBrowseMode);
    if (!EditModes(state_)) return;
    // Pending control values are written first, so modified_ tells whether to post.
    UpdateRecord();
    if (modified_)
        Post();
    else
        Cancel();
}

void TDataSet::CheckOperation(const std::function<void()>& Operation,
                              const TDataSetErrorEvent& ErrorEvent) {
    // The handler starts at daFail, which rethrows, and daAbort becomes EAbort. Any other action
    // runs the operation again. An EAbort from the operation passes untouched.
    for (;;) {
        try {
            Operation();
            return;
        } catch (const EAbort&) {
            throw;
        } catch (const std::exception& error) {
            TDataAction action = TDataAction::daFail;
            if (ErrorEvent) ErrorEvent(*this, error, action);
            if (action == TDataAction::daFail) throw;
            if (action == TDataAction::daAbort) throw EAbort();
        }
    }
}

// ---- bookmarks, count, number ----

TBookmark TDataSet::GetBookmark() const {
    if (!Active() || recordCount_ == 0) return {};
    const uint8_t* buffer = ActiveBuffer();
    // Only a fetched record gives a bookmark; a new record or a placeholder gives an empty one.
    if (GetBookmarkFlag(buffer) != TBookmarkFlag::bfCurrent) return {};
    return GetBookmarkData(buffer);
}

void TDataSet::GotoBookmark(const TBookmark& Bookmark) {
    if (Bookmark.empty()) return;
    CheckBrowseMode();
    Fire(BeforeScroll);
    InternalGotoBookmark(Bookmark);
    Resync(true, true);
    Fire(AfterScroll);
}

int32_t TDataSet::CompareBookmarks(const TBookmark& A, const TBookmark& B) const {
    // An empty bookmark sorts before any other: empty against non-empty gives 0 - 1 = -1, and two
    // empty ones give 0.
    if (A.empty() || B.empty()) return (A.empty() ? 0 : 1) - (B.empty() ? 0 : 1);
    // Compares up to the first zero byte, and the answer is reduced to -1, 0 or 1.
    const int result = std::strcmp(A.c_str(), B.c_str());
    return result < 0 ? -1 : result > 0 ? 1 : 0;
}

bool TDataSet::BookmarkValid(const TBookmark& Bookmark) {
    (void)Bookmark;
    return false;
}

int32_t TDataSet::RecordCount() {
    return 0;
}

int32_t TDataSet::RecNo() {
    return 0;
}

void TDataSet::SetRecNo(int32_t Value) {
    (void)Value;
}

double TDataSet::GetRecordPosition() {
    if (IsEmpty()) return 0.0;
    const int32_t count = RecordCount();
    if (count <= 1) return 0.0;
    // Example: record 3 of 5 gives (3 - 1) / 4 = 0.5.
    return std::clamp(static_cast<double>(RecNo() - 1) / (count - 1), 0.0, 1.0);
}

void TDataSet::SetRecordPosition(double Fraction) {
    CheckActive();
    Fraction = std::clamp(Fraction, 0.0, 1.0);
    if (Fraction <= 0.0) return First();
    if (Fraction >= 1.0) return Last();
    const int32_t count = RecordCount();
    // Example: 0.5 of 5 records gives 1 + lround(2) = record 3.
    if (count > 0) SetRecNo(1 + static_cast<int32_t>(std::lround(Fraction * (count - 1))));
}

bool TDataSet::Locate(const std::string&, const std::string&, unsigned) {
    return false;
}

TLookupResult TDataSet::Lookup(const std::string&, const std::string&, const std::string&) {
    return {};
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField&, TBlobStreamMode) {
    return nullptr;
}

void TDataSet::Translate(const char* Source, char* Dest, bool) {
    if (Source != Dest) std::memmove(Dest, Source, std::strlen(Source));
}

// ---- calculated fields, filter ----

void TDataSet::GetCalcFields(uint8_t* Buffer) {
    // Runs only with a buffer and a handler, and when there are calculated fields or
    // AutoCalcFields is set.
    if (Buffer == nullptr || (calcFieldsSize_ == 0 && !AutoCalcFields) || !OnCalcFields) return;
    uint8_t* saved = calcBuffer_;
    // While the handler runs, the given record is the calculated buffer; the former one is
    // restored on both paths.
    calcBuffer_ = Buffer;
    {
        TStateGuard guard(state_, TDataSetState::dsCalcFields);
        ClearCalcFields(Buffer);
        try {
            OnCalcFields(*this);
        } catch (...) {
            calcBuffer_ = saved;
            throw;
        }
    }
    calcBuffer_ = saved;
}

bool TDataSet::FilterRecord() {
    if (!OnFilterRecord) return true;
    bool accept = true;
    // The state guard restores the state even if the handler throws.
    TStateGuard guard(state_, TDataSetState::dsFilter);
    OnFilterRecord(*this, accept);
    return accept;
}

TDataSetState TDataSet::SetTempState(TDataSetState Value) {
    const TDataSetState old = state_;
    // No notice is sent; the caller puts the returned state back itself.
    state_ = Value;
    return old;
}

// ---- notices ----

void TDataSet::SetState(TDataSetState Value) {
    if (state_ == Value) return;
    state_ = Value;
    // Every real state change clears modified_ and tells the links.
    modified_ = false;
    DataEvent(TDataEvent::deUpdateState);
}

void TDataSet::DataEvent(TDataEvent Event, intptr_t Info) {
    if (Event == TDataEvent::deFieldChange) {
        // A field change marks the record modified before the disable check, so it counts even
        // while controls are disabled.
        modified_ = true;
        if (auto* field = reinterpret_cast<TField*>(Info)) field->Change();
    }
    // While disabled, notices are recorded, not sent, except the update-record and
    // check-browse-mode notices, which still reach the links.
    if (disableCount_ > 0) {
        if (Event == TDataEvent::deUpdateState)
            stateChangedWhileDisabled_ = true;
        else if (Event != TDataEvent::deUpdateRecord && Event != TDataEvent::deCheckBrowseMode)
            dataChangedWhileDisabled_ = true;
        // Links still write their pending values and see the state they edit in.
        if (Event != TDataEvent::deUpdateRecord && Event != TDataEvent::deCheckBrowseMode) return;
    }
    // Iterates over a copy because a notice may change the list of sources.
    for (TDataSource* source : std::vector<TDataSource*>(dataSources_))
        source->DataEvent(Event, Info);
}

void TDataSet::DisableControls() {
    // Calls nest; only the outermost call clears the recorded flags.
    if (disableCount_++ == 0) {
        stateChangedWhileDisabled_ = false;
        dataChangedWhileDisabled_ = false;
    }
}

void TDataSet::EnableControls() {
    // An Enable without a matching Disable is ignored. Only the outermost Enable sends the held
    // notices: the state first, then one full change.
    if (disableCount_ == 0 || --disableCount_ > 0) return;
    if (stateChangedWhileDisabled_) DataEvent(TDataEvent::deUpdateState);
    if (dataChangedWhileDisabled_ || stateChangedWhileDisabled_)
        DataEvent(TDataEvent::deDataSetChange);
}

} // namespace tarnis
