/*
 * Rows is the table and position_ is the cursor, moved by GetRecord and the Internal* hooks. Each
 * record buffer holds ID, then NAME, then calculated fields, then an info area: row index,
 * bookmark flag and an 11-byte text bookmark. GetRecord is the only method that counts Fetches and
 * writes that info area. InternalSetToRecord and InternalGotoBookmark read the bookmark back into
 * position_. Field access picks its buffer by state through StateBuffer, and InternalPost copies
 * the active buffer back into Rows.
 */
#include "memory_data_set.h"

#include "platform/db/database_error.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tarnis::test {

// Rows is cleared first, so a second call replaces the table rather than extending it. A Count of
// zero or less leaves it empty. Row 12, for example, becomes {12, "R12"}.
void TMemoryDataSet::MakeRows(int32_t Count) {
    Rows.clear();
    for (int32_t i = 1; i <= Count; ++i)
        Rows.push_back({i, "R" + std::to_string(i)});
}

// Each handler captures this and its event name and appends that name to Log. Any handler already
// set on these events is replaced.
void TMemoryDataSet::LogEvents() {
    const auto hook = [this](TDataSetNotifyEvent& event, const char* name) {
        event = [this, name](TDataSet&) { Log.emplace_back(name); };
    };
    hook(BeforeOpen, "BeforeOpen");
    hook(AfterOpen, "AfterOpen");
    hook(BeforeClose, "BeforeClose");
    hook(AfterClose, "AfterClose");
    hook(BeforeInsert, "BeforeInsert");
    hook(AfterInsert, "AfterInsert");
    hook(BeforeEdit, "BeforeEdit");
    hook(AfterEdit, "AfterEdit");
    hook(BeforePost, "BeforePost");
    hook(AfterPost, "AfterPost");
    hook(BeforeCancel, "BeforeCancel");
    hook(AfterCancel, "AfterCancel");
    hook(BeforeDelete, "BeforeDelete");
    hook(AfterDelete, "AfterDelete");
    hook(BeforeScroll, "BeforeScroll");
    hook(AfterScroll, "AfterScroll");
    hook(OnNewRecord, "OnNewRecord");
}

// GetFieldData and SetFieldData treat field number 1 as ID and any other non-calculated field as
// NAME.
void TMemoryDataSet::InternalInitFieldDefs() {
    FieldDefs.Clear();
    FieldDefs.Add("ID", TFieldType::ftInteger, 0, true, 1);
    FieldDefs.Add("NAME", TFieldType::ftString, NameSize, false, 2);
}

// position_ = -1 puts the cursor before the first row, so the first gmNext reads row 0.
void TMemoryDataSet::InternalOpen() {
    InternalInitFieldDefs();
    CreateFields();
    BindFields(true);
    position_ = -1;
    open_ = true;
}

// The row index sits at the start of the info area; InternalInitRecord stores -1 there.
int32_t TMemoryDataSet::RowOf(const uint8_t* Buffer) const {
    int32_t row = 0;
    std::memcpy(&row, Buffer + infoOffset(), 4);
    return row;
}

// On EOF or BOF, position_ is clamped to count or -1 and neither Buffer nor Fetches is touched.
// With 3 rows at position 2, gmNext yields 3 and grEOF, so a following gmPrior reads row 2 again.
// For gmCurrent out of range, DoCheck decides between raising and returning grError.
TGetResult TMemoryDataSet::GetRecord(uint8_t* Buffer, TGetMode Mode, bool DoCheck) {
    const int32_t count = static_cast<int32_t>(Rows.size());
    switch (Mode) {
    case TGetMode::gmNext:
        if (++position_ >= count) {
            position_ = count;
            return TGetResult::grEOF;
        }
        break;
    case TGetMode::gmPrior:
        if (--position_ < 0) {
            position_ = -1;
            return TGetResult::grBOF;
        }
        break;
    case TGetMode::gmCurrent:
        if (position_ < 0 || position_ >= count) {
            if (DoCheck) DatabaseError("Record request beyond range of table");
            return TGetResult::grError;
        }
        break;
    }
    // Only a row actually copied into the buffer is counted.
    ++Fetches;
    const TMemoryRow& row = Rows[static_cast<size_t>(position_)];
    std::memcpy(Buffer, &row.Id, 4);
    // NAME and its terminator are zeroed first, then at most 20 characters are copied, so longer
    // names are cut and the terminator survives.
    std::memset(Buffer + NameOffset, 0, NameSize + 1);
    std::memcpy(Buffer + NameOffset, row.Name.data(), std::min<size_t>(row.Name.size(), NameSize));
    std::memcpy(Buffer + infoOffset(), &position_, 4);
    SetBookmarkFlag(Buffer, TBookmarkFlag::bfCurrent);
    // The bookmark is position_ + 1 right-aligned in 10 characters plus the terminator: row index
    // 8 becomes eight spaces, "9" and a zero byte.
    char bookmark[12];
    std::snprintf(bookmark, sizeof bookmark, "%10d", position_ + 1);
    std::memcpy(Buffer + infoOffset() + 8, bookmark, 11);
    // Calculated fields are computed after ID and NAME are in place.
    GetCalcFields(Buffer);
    return TGetResult::grOK;
}

// A row index of -1 marks a buffer that belongs to no row yet.
void TMemoryDataSet::InternalInitRecord(uint8_t* Buffer) {
    std::memset(Buffer, 0, static_cast<size_t>(RecordBufferSize()));
    const int32_t none = -1;
    std::memcpy(Buffer + infoOffset(), &none, 4);
}

void TMemoryDataSet::InternalSetToRecord(uint8_t* Buffer) {
    InternalGotoBookmark(GetBookmarkData(Buffer));
}

// "         9" parses to 9 and becomes row 8. An index outside Rows raises "Bookmark not found"
// and leaves position_ unchanged.
void TMemoryDataSet::InternalGotoBookmark(const TBookmark& Bookmark) {
    const int32_t row = std::atoi(Bookmark.c_str()) - 1;
    if (row < 0 || row >= static_cast<int32_t>(Rows.size())) DatabaseError("Bookmark not found");
    position_ = row;
}

// The flag is byte 4 of the info area, right after the row index.
TBookmarkFlag TMemoryDataSet::GetBookmarkFlag(const uint8_t* Buffer) const {
    return static_cast<TBookmarkFlag>(Buffer[infoOffset() + 4]);
}

void TMemoryDataSet::SetBookmarkFlag(uint8_t* Buffer, TBookmarkFlag Flag) {
    Buffer[infoOffset() + 4] = static_cast<uint8_t>(Flag);
}

// The bookmark is always 11 bytes, including its terminator.
TBookmark TMemoryDataSet::GetBookmarkData(const uint8_t* Buffer) const {
    return TBookmark(reinterpret_cast<const char*>(Buffer + infoOffset() + 8), 11);
}

void TMemoryDataSet::SetBookmarkData(uint8_t* Buffer, const TBookmark& Bookmark) {
    std::memcpy(Buffer + infoOffset() + 8, Bookmark.data(), 11);
}

// A test sets EditFails to make Edit fail with a lock error.
void TMemoryDataSet::InternalEdit() {
    if (EditFails) DatabaseError("Record is locked by another user");
}

// In dsEdit the row named by the buffer's row index is overwritten. Otherwise the row is appended
// and the cursor moves to the new last row, wherever it stood before.
void TMemoryDataSet::InternalPost() {
    const uint8_t* buffer = ActiveBuffer();
    TMemoryRow row;
    std::memcpy(&row.Id, buffer, 4);
    row.Name = reinterpret_cast<const char*>(buffer + NameOffset);
    if (State() == TDataSetState::dsEdit) {
        Rows[static_cast<size_t>(RowOf(buffer))] = row;
        position_ = RowOf(buffer);
    } else {
        Rows.push_back(row);
        position_ = static_cast<int32_t>(Rows.size()) - 1;
    }
}

// If the deleted row was the last, the cursor moves to the new last row. Deleting the only row
// leaves it at -1.
void TMemoryDataSet::InternalDelete() {
    Rows.erase(Rows.begin() + position_);
    if (position_ >= static_cast<int32_t>(Rows.size()))
        position_ = static_cast<int32_t>(Rows.size()) - 1;
}

// Only the calculated-field area between NAME and the info area is cleared.
void TMemoryDataSet::ClearCalcFields(uint8_t* Buffer) {
    std::memset(Buffer + NameOffset + NameSize + 1, 0, static_cast<size_t>(CalcFieldsSize()));
}

// The result is one-based, taken from the active buffer's row index. It is 0 when there is no
// active buffer or its flag is not bfCurrent.
int32_t TMemoryDataSet::RecNo() {
    const uint8_t* buffer = ActiveBuffer();
    return buffer != nullptr && GetBookmarkFlag(buffer) == TBookmarkFlag::bfCurrent
               ? RowOf(buffer) + 1
               : 0;
}

// In any other state there is no buffer, and GetFieldData then reports no value.
uint8_t* TMemoryDataSet::StateBuffer() const {
    switch (State()) {
    case TDataSetState::dsCalcFields:
        return CalcBuffer();
    case TDataSetState::dsBrowse:
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
        return ActiveBuffer();
    default:
        return nullptr;
    }
}

// Calculated slots hold a has-value byte followed by the value. ID always has a value; NAME counts
// as null when its first character is zero. A null Buffer only asks whether a value exists.
bool TMemoryDataSet::GetFieldData(const TField& Field, void* Buffer) {
    const uint8_t* record = StateBuffer();
    if (record == nullptr) return false;
    const size_t size = static_cast<size_t>(Field.DataSize());
    if (Field.Calculated()) {
        const uint8_t* slot = record + NameOffset + NameSize + 1 + Field.Offset();
        if (slot[0] == 0) return false;
        if (Buffer != nullptr) std::memcpy(Buffer, slot + 1, size);
        return true;
    }
    if (Field.FieldNo() == 1) {
        if (Buffer != nullptr) std::memcpy(Buffer, record, 4);
        return true;
    }
    const char* name = reinterpret_cast<const char*>(record + NameOffset);
    if (Buffer != nullptr) std::memcpy(Buffer, name, size);
    return name[0] != '\0';
}

// Calculated fields may also be set in dsCalcFields. A null Buffer clears their has-value byte, or
// zeroes a data field.
void TMemoryDataSet::SetFieldData(TField& Field, const void* Buffer) {
    const TDataSetState state = State();
    if (state != TDataSetState::dsEdit && state != TDataSetState::dsInsert &&
        state != TDataSetState::dsCalcFields)
        DatabaseError("Dataset not in edit or insert mode");
    uint8_t* record = StateBuffer();
    const size_t size = static_cast<size_t>(Field.DataSize());
    if (Field.Calculated()) {
        uint8_t* slot = record + NameOffset + NameSize + 1 + Field.Offset();
        slot[0] = Buffer != nullptr ? 1 : 0;
        if (Buffer != nullptr) std::memcpy(slot + 1, Buffer, size);
        return;
    }
    // Data fields can only change in edit or insert. They are validated before the write, and
    // deFieldChange is sent after it.
    if (state == TDataSetState::dsCalcFields) DatabaseError("Dataset not in edit or insert mode");
    Field.Validate(Buffer);
    uint8_t* target = Field.FieldNo() == 1 ? record : record + NameOffset;
    if (Buffer != nullptr)
        std::memcpy(target, Buffer, size);
    else
        std::memset(target, 0, size);
    DataEvent(TDataEvent::deFieldChange, reinterpret_cast<intptr_t>(&Field));
}

} // namespace tarnis::test
