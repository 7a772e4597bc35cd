#include "app/developer_form.h"

#include "app/data_module.h"

// Binds the one-field form to DEVDIST of DevdistSource, with its caption and label.
TDeveloperForm::TDeveloperForm(tarnis::TMastData& MastData, QWidget* Parent)
    : TOneFieldForm(MastData.DevdistSource, QStringLiteral("Développeurs/Distributeurs"),
                    QStringLiteral("Développeur/Distributeur:"), "DEVDIST", Parent) {
}
