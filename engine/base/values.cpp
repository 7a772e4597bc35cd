/*
 * Implements TtvVariant, a typed value held in a byte buffer, along with TtvCollection, which owns
 * its items, TtvHugeSet, a bit set that grows in blocks, and small helpers for file names and
 * strings. A variant's Capacity can exceed its Size. Setters size the buffer through SetSize,
 * which keeps a buffer that is large enough, and then record the Kind that the As... readers
 * switch on to convert between text, number, date, logical and raw. Compare orders two values of
 * matching kind, where raw matches any kind, using an optional collation table and a 1-based
 * difference position.
 */
#include "engine/base/values.h"

#include "engine/base/dates.h"
#include "engine/base/errors.h"
#include "platform/code_page.h"
#include "platform/file_names.h"
#include "platform/format_settings.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tarnis {

// ---------------------------------------------------------------------------
// TtvVariant
// ---------------------------------------------------------------------------

TtvVariant::TtvVariant(uint16_t InitialCapacity) {
    // Zero leaves Data null; the first setter then allocates through SetSize.
    if (InitialCapacity != 0) {
        Data = std::make_unique<uint8_t[]>(InitialCapacity);
        Capacity = InitialCapacity;
    }
}

// Goes through Assign, so a buffer that is large enough is reused rather than reallocated.
TtvVariant& TtvVariant::operator=(const TtvVariant& Other) {
    if (this != &Other) Assign(&Other);
    return *this;
}

void TtvVariant::Clear() {
    Data.reset();
    Capacity = 0;
    Size = 0;
    Kind = vkNone;
}

// A negative n becomes 0. Growth moves the old buffer aside and allocates exactly n bytes, then
// copies the old Capacity bytes back, so content survives: Capacity 4 grown to 10 keeps its first
// 4 bytes. Clear also resets Kind to vkNone, so callers set Kind afterwards.
void TtvVariant::SetSize(int32_t n) {
    n = std::max(n, 0);
    // A value set once per record of a scan keeps its buffer.
    if (Data && n <= Capacity) {
        Size = n;
        return;
    }
    std::unique_ptr<uint8_t[]> old;
    int32_t oldCapacity = 0;
    if (n > Capacity) {
        old = std::move(Data);
        oldCapacity = Capacity;
        Clear();
    }
    Size = n;
    // With no buffer and n equal to 0, one byte is allocated while Capacity stays 0, so Data is
    // non-null after any SetSize.
    if (!Data) {
        Data = std::make_unique<uint8_t[]>(static_cast<size_t>(std::max(n, 1)));
        Capacity = n;
    }
    if (old && oldCapacity > 0)
        std::memcpy(Data.get(), old.get(), static_cast<size_t>(oldCapacity));
}

// Copies the other's whole Capacity, including bytes past its Size. A null Other clears this value
// and returns false.
bool TtvVariant::Assign(const TtvVariant* Other) {
    if (Other == this) return true;
    if (Other != nullptr && Other->Data && Other->Capacity > 0 && Capacity >= Other->Capacity) {
        // The buffer holds the other's whole buffer: kept, so that a value assigned
        // again and again (a tag's current key, a reused node entry) allocates once.
        std::memcpy(Data.get(), Other->Data.get(), static_cast<size_t>(Other->Capacity));
        Size = Other->Size;
        Kind = Other->Kind;
        return true;
    }
    Clear();
    if (Other == nullptr) return false;
    if (Other->Data && Other->Capacity > 0) {
        Data = std::make_unique<uint8_t[]>(static_cast<size_t>(Other->Capacity));
        std::memcpy(Data.get(), Other->Data.get(), static_cast<size_t>(Other->Capacity));
    }
    // Capacity stays 0 when the other had no buffer, matching the null Data.
    Capacity = Data ? Other->Capacity : 0;
    Size = Other->Size;
    Kind = Other->Kind;
    return true;
}

void TtvVariant::SetText(const char* Text) {
    SetString(Text ? std::string_view(Text) : std::string_view());
}

// An empty text still goes through SetSize, so Data exists and Size is 0.
void TtvVariant::SetString(std::string_view Text) {
    SetSize(static_cast<int32_t>(Text.size()));
    if (!Text.empty()) std::memcpy(Data.get(), Text.data(), Text.size());
    Kind = vkText;
}

// Stores the double's 8 bytes as they are in memory; ReadDouble reads them back the same way.
void TtvVariant::SetNumber(double Value) {
    SetSize(8);
    std::memcpy(Data.get(), &Value, 8);
    Kind = vkNumber;
}

// Stores the int32 day value as 4 bytes; ReadInt32 reads them back.
void TtvVariant::SetDate(int32_t Jdn) {
    SetSize(4);
    std::memcpy(Data.get(), &Jdn, 4);
    Kind = vkDate;
}

void TtvVariant::SetBoolean(uint8_t Value) {
    SetSize(1);
    Data[0] = Value;
    Kind = vkLogical;
}

void TtvVariant::SetBytes(const void* Bytes, int32_t Count) {
    SetSize(Count);
    if (Bytes && Count > 0) std::memcpy(Data.get(), Bytes, static_cast<size_t>(Count));
    Kind = vkRaw;
}

void TtvVariant::AppendBytes(const void* Bytes, int32_t Count) {
    if (Bytes == nullptr || Count <= 0) return;
    Kind = vkRaw;
    // Appending to an empty value starts writing at offset 0.
    const int32_t old = IsEmpty() ? 0 : Size;
    SetSize(old + Count);
    std::memcpy(Data.get() + old, Bytes, static_cast<size_t>(Count));
    // Set again because SetSize's growth path resets Kind through Clear.
    Kind = vkRaw;
}

// Copies at most Size bytes. Returns nullptr without writing when empty, otherwise Destination.
void* TtvVariant::CopyBytesTo(void* Destination, int32_t Count) const {
    if (IsEmpty()) return nullptr;
    const int32_t n = std::min(Count, Size);
    if (n > 0) std::memcpy(Destination, Data.get(), static_cast<size_t>(n));
    return Destination;
}

namespace {

// Numbers and dates read from the buffer only when it holds enough bytes; a value
// that is too short reads as zero rather than past its end.
double ReadDouble(const TtvVariant& v) {
    double d = 0;
    if (v.Size >= 8) std::memcpy(&d, v.Data.get(), 8);
    return d;
}

int32_t ReadInt32(const TtvVariant& v) {
    int32_t n = 0;
    if (v.Size >= 4) std::memcpy(&n, v.Data.get(), 4);
    return n;
}

} // namespace

// Numbers truncate first, so 0.9 reads as false. Text is true when its first byte is among
// TrueLetters.
bool TtvVariant::AsBoolean() const {
    if (IsEmpty()) return false;
    switch (Kind) {
    case vkText:
        return TrueLetters.find(static_cast<char>(Data[0])) != std::string_view::npos;
    case vkNumber:
        return std::trunc(ReadDouble(*this)) != 0;
    case vkLogical:
    case vkRaw:
        return Data[0] != 0;
    default:
        return false;
    }
}

// A date yields its day value, a logical yields 1 or 0, and a raw value has its first 8 bytes read
// as a double.
double TtvVariant::AsNumber() const {
    if (IsEmpty()) return 0;
    switch (Kind) {
    case vkText:
        return StrToFloat(TextView());
    case vkNumber:
    case vkRaw:
        return ReadDouble(*this);
    case vkDate:
        return AsDate();
    case vkLogical:
        return AsBoolean() ? 1 : 0;
    default:
        return 0;
    }
}

int32_t TtvVariant::AsDate() const {
    if (IsEmpty()) return 0;
    switch (Kind) {
    case vkText:
        return EngineDates.ParseDate(TextView());
    // The number is truncated; a value that is not positive or does not fit int32 gives 0.
    // Otherwise it is formatted with FormatStored and that text is parsed back with ParseDate.
    case vkNumber: {
        const double t = std::trunc(ReadDouble(*this));
        if (!(t > 0) || t > 2147483647.0) return 0;
        return EngineDates.ParseDate(EngineDates.FormatStored(static_cast<int32_t>(t)));
    }
    case vkDate:
    case vkRaw:
        return ReadInt32(*this);
    default:
        return 0;
    }
}

std::string TtvVariant::AsString() const {
    if (IsEmpty()) return {};
    switch (Kind) {
    case vkText:
    case vkRaw:
        return std::string(TextView());
    case vkNumber:
        return FloatToStr(AsNumber());
    case vkDate:
        return EngineDates.FormatDisplay(AsDate());
    case vkLogical:
        return std::string(1, AsBoolean() ? TrueLetters[0] : FalseLetters[0]);
    default:
        return {};
    }
}

// Writes the terminating zero too, so Destination needs AsString().size() + 1 bytes.
char* TtvVariant::AsText(char* Destination) const {
    const std::string s = AsString();
    std::memcpy(Destination, s.c_str(), s.size() + 1);
    return Destination;
}

// A null table upper-cases the text. Otherwise each byte indexes Table, which therefore needs 256
// entries.
void TtvVariant::Translate(const uint8_t* Table) {
    if (Kind != vkText || IsEmpty()) return;
    if (Table == nullptr) {
        AnsiUpperBuff(reinterpret_cast<char*>(Data.get()), static_cast<size_t>(Size));
        return;
    }
    for (int32_t i = 0; i < Size; ++i)
        Data[i] = Table[Data[i]];
}

// "ab" padded to 5 becomes "ab" followed by three spaces; shorter targets and non-text values are
// left unchanged.
void TtvVariant::PadRight(int32_t n) {
    if (Kind != vkText || n <= Size) return;
    const int32_t old = Size;
    SetSize(n);
    std::memset(Data.get() + old, ' ', static_cast<size_t>(n - old));
    Kind = vkText;
}

// Only Size shrinks; the buffer and Capacity are kept.
void TtvVariant::TrimRight() {
    if (Kind != vkText) return;
    while (Size > 0 && Data[Size - 1] == ' ')
        --Size;
}

int32_t TtvVariant::Compare(const TtvVariant* Other, int32_t& DiffPos, const uint8_t* Collation,
                            int32_t PrefixResult) const {
    if (Other == nullptr) {
        DiffPos = 0;
        return 1;
    }
    // Raw takes the other side's kind, and two raws stay raw. Two different non-raw kinds throw.
    uint8_t kind = vkNone;
    if (Kind == Other->Kind)
        kind = Kind;
    else if (Kind == vkRaw)
        kind = Other->Kind;
    else if (Other->Kind == vkRaw)
        kind = Kind;
    if (kind == vkNone) throw ETarnisError("Variant types mismatch for compare");

    DiffPos = 0;
    const bool selfEmpty = IsEmpty();
    const bool otherEmpty = Other->IsEmpty();
    // An empty value sorts before a non-empty one; two empties are equal with DiffPos 0.
    if (selfEmpty || otherEmpty) return selfEmpty == otherEmpty ? 0 : (selfEmpty ? -1 : 1);

    const auto sign = [](auto d) -> int32_t { return d < 0 ? -1 : (d > 0 ? 1 : 0); };
    switch (kind) {
    case vkText:
    case vkRaw: {
        // The collation applies only to text; raw bytes compare by their values.
        const uint8_t* table = kind == vkText ? Collation : nullptr;
        const int32_t m = std::min(Size, Other->Size);
        const uint8_t* a = Data.get();
        const uint8_t* b = Other->Data.get();
        int32_t d = 0;
        int32_t i = 0;
        if (table) {
            while (i < m && (d = table[a[i]] - table[b[i]]) == 0)
                ++i;
        } else {
            while (i < m && (d = a[i] - b[i]) == 0)
                ++i;
        }
        // DiffPos is 1-based: "abc" against "abd" gives DiffPos 3 and the result -1.
        if (i < m) {
            DiffPos = i + 1;
        } else {
            // Equal up to the shorter length: the length difference decides, and DiffPos is one
            // past the shared part.
            DiffPos = m + 1;
            d = Size - Other->Size;
        }
        // "ab" against "abc": d is -1 and DiffPos 3 exceeds Size 2, so a text that is a prefix
        // returns the sign of PrefixResult instead.
        if (kind == vkText && d < 0 && DiffPos > Size) return sign(PrefixResult);
        return sign(d);
    }
    case vkNumber: {
        const double a = ReadDouble(*this), b = ReadDouble(*Other);
        return a < b ? -1 : (a > b ? 1 : 0);
    }
    case vkDate:
        // Widened to 64 bits so the difference of two int32 values cannot overflow.
        return sign(static_cast<int64_t>(ReadInt32(*this)) - ReadInt32(*Other));
    case vkLogical:
        if (Data[0] == Other->Data[0]) return 0;
        return Data[0] != 0 ? 1 : -1;
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------
// TtvCollection
// ---------------------------------------------------------------------------

TtvCollection::~TtvCollection() {
    FreeAll();
}

// Matches by pointer identity; returns -1 when the item is absent.
int32_t TtvCollection::IndexOf(const TtvObject* Item) const {
    const auto it = std::find(Items.begin(), Items.end(), Item);
    return it == Items.end() ? -1 : static_cast<int32_t>(it - Items.begin());
}

// Removes the entry without freeing it; Index must be within Items.
void TtvCollection::Delete(int32_t Index) {
    Items.erase(Items.begin() + Index);
}

void TtvCollection::FreeItem(TtvObject* Item) {
    delete Item;
}

// The item is freed even when the collection does not hold it.
void TtvCollection::FreeOne(TtvObject* Item) {
    const int32_t index = IndexOf(Item);
    if (index >= 0) Delete(index);
    FreeItem(Item);
}

// The destructor calls this, so the collection owns and deletes its items.
void TtvCollection::FreeAll() {
    for (TtvObject* item : Items)
        FreeItem(item);
    Items.clear();
}

// ---------------------------------------------------------------------------
// TtvHugeSet
// ---------------------------------------------------------------------------

void TtvHugeSet::ClearAll() {
    // Blocks stay allocated and are only zeroed. HighIndex -1 makes Contains false for every
    // index.
    for (auto& block : Blocks)
        std::memset(block.get(), 0, BlockBytes);
    HighIndex = -1;
}

// Bit Index lives in block Index / BlockBits, at byte (Index / 8) % BlockBytes, bit Index % 8. Op
// 0 clears the bit, 1 sets it, 2 toggles it, and any other Op changes nothing.
void TtvHugeSet::Change(int32_t Index, int32_t Op) {
    const uint32_t index = static_cast<uint32_t>(Index);
    // Adds zero-filled blocks up to the one holding Index.
    while (index / BlockBits >= Blocks.size())
        Blocks.push_back(std::make_unique<uint8_t[]>(BlockBytes));
    uint8_t& byte = Blocks[index / BlockBits][(index / 8) % BlockBytes];
    const uint8_t mask = static_cast<uint8_t>(1u << (index % 8));
    switch (Op) {
    case 0:
        byte &= static_cast<uint8_t>(~mask);
        break;
    case 1:
        byte |= mask;
        break;
    case 2:
        byte ^= mask;
        break;
    default:
        break;
    }
    // Raised for every Op, including a clear. Contains relies on blocks existing up to HighIndex.
    if (Index > HighIndex) HighIndex = Index;
}

bool TtvHugeSet::Contains(int32_t Index) const {
    if (Index > HighIndex || Index < 0) return false;
    const uint32_t index = static_cast<uint32_t>(Index);
    return (Blocks[index / BlockBits][(index / 8) % BlockBytes] & (1u << (index % 8))) != 0;
}

// ---------------------------------------------------------------------------
// Names and zero-terminated strings
// ---------------------------------------------------------------------------

std::string DefaultExtension(const std::string& FileName, const std::string& Extension) {
    // A name that already has an extension is returned unchanged; only names without one get
    // Extension.
    if (!ExtractFileExt(FileName).empty()) return FileName;
    return ChangeFileExt(FileName, Extension);
}

// Takes the name part and cuts off its extension.
std::string BareFileName(const std::string& FileName) {
    std::string name = ExtractFileName(FileName);
    const std::string ext = ExtractFileExt(name);
    name.resize(name.size() - ext.size());
    return name;
}

// Appends C until the text is N long, so the buffer needs N + 1 bytes. A longer text is left
// unchanged.
void PadZ(char* Text, char C, size_t N) {
    size_t length = std::strlen(Text);
    while (length < N)
        Text[length++] = C;
    Text[length] = '\0';
}

// Cuts trailing spaces in place by moving the terminator.
void TrimZ(char* Text) {
    size_t length = std::strlen(Text);
    while (length > 0 && Text[length - 1] == ' ')
        --length;
    Text[length] = '\0';
}

void UpperZ(char* Buffer, size_t Length) {
    AnsiUpperBuff(Buffer, Length);
}

int CompareZ(const char* A, const char* B) {
    return std::strcmp(A, B);
}

int CompareTextZ(const char* A, const char* B) {
    return AnsiCompareText(A, B);
}

// The result is a view into Text; an empty or all-space text gives an empty view.
std::string_view TrimRight(std::string_view Text) {
    const size_t last = Text.find_last_not_of(' ');
    return last == std::string_view::npos ? std::string_view() : Text.substr(0, last + 1);
}

std::string_view TrimLeft(std::string_view Text) {
    const size_t first = Text.find_first_not_of(' ');
    return first == std::string_view::npos ? std::string_view() : Text.substr(first);
}

std::string_view Trim(std::string_view Text) {
    return TrimLeft(TrimRight(Text));
}

} // namespace tarnis
