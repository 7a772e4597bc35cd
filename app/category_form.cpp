/*
 * Binds the one-field form to CATEGORY of CategorySource, with its caption and label.
 */
#include "app/category_form.h"

#include "app/data_module.h"

TCategoryForm::TCategoryForm(tarnis::TMastData& MastData, QWidget* Parent)
    : TOneFieldForm(MastData.CategorySource, QStringLiteral("Categories"),
                    QStringLiteral("Catégorie:"), "CATEGORY", Parent) {
}
