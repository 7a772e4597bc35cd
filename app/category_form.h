// TCategoryForm: edits one category -- "Catégorie:" over CATEGORY of
// CategorySource, caption "Categories" (see TOneFieldForm).
#pragma once

#include "app/one_field_form.h"

namespace tarnis {
class TMastData;
}

class TCategoryForm : public TOneFieldForm {
    Q_OBJECT
public:
    TCategoryForm(tarnis::TMastData& MastData, QWidget* Parent);

    tarnis::TDBEdit* DBEditCategory() const { return edit_; }
};
