// The approximate position of a record in navigation order (table_handler.h):
// what a scroll bar over a large table shows and moves to, without counting.
#include "engine/handler/table_handler.h"

#include "engine/base/values.h"
#include "engine/index/index_file.h"

#include <algorithm>
#include <cmath>

namespace tarnis {

double TVO_dBHandler::RecordPosition(int32_t Record) {
    if (MasterTag) {
        // A direct read puts the tag on the record's key.
        if (MasterTag->CurrentKey.Reference != Record) GoToRecord(Record);
        return MasterTag->KeyPosition();
    }
    if (RecordCount <= 1) return 0.0;
    return std::clamp(static_cast<double>(Record - 1) / (RecordCount - 1), 0.0, 1.0);
}

void TVO_dBHandler::GoToPosition(double Fraction) {
    Fraction = std::clamp(Fraction, 0.0, 1.0);
    int32_t record = 0;
    if (MasterTag) {
        record = MasterTag->MoveToPosition(Fraction);
    } else if (RecordCount > 0) {
        record = 1 + static_cast<int32_t>(std::lround(Fraction * (RecordCount - 1)));
    }
    if (record == 0) {
        GoToRecord(MoveBottom);
        return;
    }
    GoToRecord(record);
    const bool accepted = (!FilterActive || FilterSet->Contains(record)) &&
                          (UseDeleted || !IsDeleted()) && RecordAccepted();
    if (AtEof || accepted) return;
    GoToRecord(MoveNext);
    if (AtEof) GoToRecord(MoveBottom);
}

} // namespace tarnis
