// DBFObject: the table handler of one open TTarnisDataSet. It passes the engine's
// three hooks up to its owner dataset: progress (StatusReport -> OnStatus),
// application functions in expressions (ExternalFunction -> OnFormula) and the
// acceptance of each record during navigation (RecordAccepted -> OnFilterRecord
// while the dataset is filtered). Without an owner each hook behaves as the
// handler's own.
//
// The owner is known only once the handler is constructed: hooks the table fires
// while it opens (the completion of an interrupted pack) reach the handler's own.
#pragma once

#include "engine/handler/table_handler.h"

#include <string>

namespace tarnis {

class TTarnisDataSet;

class DBFObject : public TVO_dBHandler {
public:
    DBFObject(const std::string& FileName, bool ReadWrite, bool Shared, TTarnisDataSet* Owner);

    TTarnisDataSet* Owner() const { return owner_; }

    void StatusReport(int32_t Stat1, int32_t Stat2, int32_t Stat3) override;
    int32_t ExternalFunction(std::string_view Who, std::string_view Name, uint8_t* Buffer,
                             char& Typ, bool& Chg) override;
    bool RecordAccepted() override;

private:
    TTarnisDataSet* owner_;
};

} // namespace tarnis
