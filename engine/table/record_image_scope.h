// TRecordImageScope: the table's field reads on another record image, for one scope.
//
// The field operations, the expression link (fields, RECNO(), DELETED()) and the
// memo reads work on the table's record image. A scan that reads records into its own
// buffer (an index build, a pack) reads their fields through this scope: while it is
// alive, the table's record image and record number are the given ones; on leaving,
// the table's own are back, whatever happened meanwhile. The image is only read.
#pragma once

#include "engine/table/dbf_file.h"

#include <cstdint>

namespace tarnis {

class TRecordImageScope {
public:
    TRecordImageScope(TVO_dBaseDBF& Table, const uint8_t* Image, int32_t Record)
        : table_(Table), image_(Table.CurrentRecord), record_(Table.RecNo) {
        // Not const in the table because the putters write the table's own image;
        // nothing writes through it while the scope is alive.
        table_.CurrentRecord = const_cast<uint8_t*>(Image);
        table_.RecNo = Record;
    }
    ~TRecordImageScope() {
        table_.CurrentRecord = image_;
        table_.RecNo = record_;
    }
    TRecordImageScope(const TRecordImageScope&) = delete;
    TRecordImageScope& operator=(const TRecordImageScope&) = delete;

private:
    TVO_dBaseDBF& table_;
    uint8_t* image_;
    int32_t record_;
};

} // namespace tarnis
