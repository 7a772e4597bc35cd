// TOneFieldForm: a record form of one labelled edit box, 392 x 113 pixels -- the
// category form and the developer/distributor form. Apply starts enabled; Ok is the
// default button (Enter presses it); showing the form focuses the edit box.
//
//   +------------------------------------------------+
//   | Label:                                         |
//   | [edit box                                    ] |
//   |                       [Ok] [Annuler] [Appliquer]|
//   +------------------------------------------------+
#pragma once

#include "app/record_form.h"

#include <string>

namespace tarnis {
class TDBEdit;
}

class TOneFieldForm : public TRecordForm {
    Q_OBJECT
public:
    TOneFieldForm(tarnis::TDataSource& Source, const QString& Caption, const QString& Label,
                  const std::string& Field, QWidget* Parent);
    ~TOneFieldForm() override;

protected:
    void showEvent(QShowEvent* Event) override;

    tarnis::TDBEdit* edit_;
};
