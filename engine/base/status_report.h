// The progress protocol of long operations (index builds, pack, field search),
// reported through TVO_DiskFile::StatusReport (Stat1, Stat2, Stat3):
//
//   (StatusBegin, phase, total)   a phase begins; total = the steps it will take
//   (phase, step, 0)              one more step of the phase is done
//   (StatusEnd, count, 0)         the phase has ended; count is 0, except for a field
//                                 search: the records it searched without a match
//
// A receiver (the dataset's status event, the tool's progress bar) keeps the total
// of the last begin and shows each step against it.
#pragma once

#include <cstdint>

namespace tarnis {

constexpr int32_t StatusBegin = -1;
constexpr int32_t StatusEnd = 0;

enum class TStatusPhase : int32_t {
    IndexReading = 1, // an index build reads the records (step: record number)
    IndexWriting = 2, // it writes the sorted keys into the tree (step: keys written)
    Pack = 11,        // pack moves the kept records down (step: record number)
    FieldSearch = 21, // SearchField (step: records searched without a match)
};

} // namespace tarnis
