/*
 * Routes the handler's three engine hooks (progress, application functions and record acceptance)
 * to the owning dataset when one is set, and otherwise to the base handler's own behaviour.
 */
#include "dataset/dbf_object.h"

#include "dataset/tarnis_data_set.h"

namespace tarnis {

DBFObject::DBFObject(const std::string& FileName, bool ReadWrite, bool Shared,
                     TTarnisDataSet* Owner)
    : TVO_dBHandler(FileName, ReadWrite, Shared), owner_(Owner) {
}

void DBFObject::StatusReport(int32_t Stat1, int32_t Stat2, int32_t Stat3) {
    if (owner_ != nullptr)
        owner_->TableStatus(Stat1, Stat2, Stat3);
    else
        TVO_dBHandler::StatusReport(Stat1, Stat2, Stat3);
}

int32_t DBFObject::ExternalFunction(std::string_view Who, std::string_view Name, uint8_t* Buffer,
                                    char& Typ, bool& Chg) {
    if (owner_ == nullptr) return TVO_dBHandler::ExternalFunction(Who, Name, Buffer, Typ, Chg);
    return owner_->TableFormula(Who, Name, Buffer, Typ, Chg);
}

bool DBFObject::RecordAccepted() {
    // A record the owner rejects is refused without asking the base handler, and a record the
    // owner accepts must still pass the handler's own test.
    if (owner_ != nullptr && !owner_->TableAcceptsRecord()) return false;
    return TVO_dBHandler::RecordAccepted();
}

} // namespace tarnis
