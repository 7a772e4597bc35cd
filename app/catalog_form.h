// TCatalogForm: edits one catalogue entry of RaderaSource, 393 x 263 pixels,
// caption "Catalogue". Apply starts disabled; a change in any control enables it
// while the table is editing (nothing here disables it but Apply itself).
//
//   +-[ General ][ Notes ]-------------------------------+
//   | Titre:          [DBEditTitle                     ] |
//   | Catégorie:      [DBLookupComboBoxCategory      v ] |   list: CategorySource
//   | Developpeur:    [DBLookupComboBoxDeveloper     v ] |   list: DevdistSource
//   | Distributeur:   [DBLookupComboBoxDistributor   v ] |   list: DevdistSource
//   | Joueurs:        [DBEditPlayers]                    |
//   | Blocks Mémoire: [DBEditMemory ]                    |
//   | [x] Analogique Compatible  [x] Dual Shock Compatible|
//   +----------------------------------------------------+
//   |                        [Ok] [Annuler] [Appliquer]  |
//
// The lists are read from their tables when the form is shown, in the tables'
// current order and filter. Page "Notes" holds DBMemoNotes over NOTES. Showing the form shows page
// "General" and focuses the title.
#pragma once

#include "app/record_form.h"

class QTabWidget;

namespace tarnis {
class TDBCheckBox;
class TDBEdit;
class TDBLookupComboBox;
class TDBMemo;
class TMastData;
} // namespace tarnis

class TCatalogForm : public TRecordForm {
    Q_OBJECT
public:
    TCatalogForm(tarnis::TMastData& MastData, QWidget* Parent);
    ~TCatalogForm() override;

    // The change notice of every control.
    void ControlChange();

    QTabWidget* PageControl;
    tarnis::TDBEdit* DBEditTitle;
    tarnis::TDBLookupComboBox* DBLookupComboBoxCategory;
    tarnis::TDBLookupComboBox* DBLookupComboBoxDeveloper;
    tarnis::TDBLookupComboBox* DBLookupComboBoxDistributor;
    tarnis::TDBEdit* DBEditPlayers;
    tarnis::TDBEdit* DBEditMemory;
    tarnis::TDBCheckBox* DBCheckBoxAnalog;
    tarnis::TDBCheckBox* DBCheckBoxDualshock;
    tarnis::TDBMemo* DBMemoNotes;

protected:
    void showEvent(QShowEvent* Event) override;
    void hideEvent(QHideEvent* Event) override;

private:
    // The lookup lists are linked to their tables only while the form is shown.
    void LinkLists(bool Linked);

    tarnis::TMastData& mastData_;
};
