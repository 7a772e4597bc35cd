// TDeveloperForm: edits one developer/distributor -- "Développeur/Distributeur:"
// over DEVDIST of DevdistSource, caption "Développeurs/Distributeurs" (see
// TOneFieldForm).
#pragma once

#include "app/one_field_form.h"

namespace tarnis {
class TMastData;
}

class TDeveloperForm : public TOneFieldForm {
    Q_OBJECT
public:
    TDeveloperForm(tarnis::TMastData& MastData, QWidget* Parent);

    tarnis::TDBEdit* DBEditDevdist() const { return edit_; }
};
