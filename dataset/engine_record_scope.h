// TEngineRecordScope: points the engine's current-record pointer at a dataset buffer
// for one scope and back at what it was, also when the engine raises. A null buffer
// leaves it alone (the filter state: the engine's own record is the one under test).
// The dataset's field exchange and its memo streams use it for every engine call on a
// record buffer.
#pragma once

#include "engine/table/dbf_file.h"

#include <cstdint>

namespace tarnis {

class TEngineRecordScope {
public:
    TEngineRecordScope(TVO_dBaseDBF& Table, uint8_t* Buffer)
        : table_(Table), saved_(Table.CurrentRecord) {
        if (Buffer != nullptr) table_.CurrentRecord = Buffer;
    }
    ~TEngineRecordScope() { table_.CurrentRecord = saved_; }
    TEngineRecordScope(const TEngineRecordScope&) = delete;
    TEngineRecordScope& operator=(const TEngineRecordScope&) = delete;

private:
    TVO_dBaseDBF& table_;
    uint8_t* saved_;
};

} // namespace tarnis
