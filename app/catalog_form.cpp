/*
 * Builds the catalogue record form over RaderaSource. Three local factories create data-aware
 * edits, lookup combo boxes and check boxes, each bound to one field and wired to ControlChange.
 * The controls sit on two tabs, General and Notes, above the button row that TRecordForm provides.
 * Lookup lists are attached to their list sources in showEvent and detached in hideEvent, and
 * ControlChange enables Apply only while the record is being edited.
 */
#include "app/catalog_form.h"

#include "app/data_module.h"
#include "platform/ui/db_check_box.h"
#include "platform/ui/db_edit.h"
#include "platform/ui/db_lookup_combo_box.h"
#include "platform/ui/db_memo.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

TCatalogForm::TCatalogForm(tarnis::TMastData& MastData, QWidget* Parent)
    : TRecordForm(MastData.RaderaSource, QStringLiteral("Catalogue"), 393, 263, false, Parent),
      mastData_(MastData) {
    tarnis::TDataSource* source = &MastData.RaderaSource;
    // The factories capture source by reference and are used only inside this constructor, where
    // source stays alive.
    const auto edit = [&](const char* Field) {
        auto* control = new tarnis::TDBEdit;
        control->SetDataSource(source);
        control->SetDataField(Field);
        connect(control, &tarnis::TDBEdit::Change, this, &TCatalogForm::ControlChange);
        return control;
    };
    const auto lookup = [&](const char* Field, const char* ListField) {
        auto* control = new tarnis::TDBLookupComboBox;
        control->SetDataSource(source);
        control->SetDataField(Field);
        // The key and the shown text are the same list column, so the record stores the chosen
        // list text itself; for example, DEVELOPER receives a DEVDIST value.
        control->SetKeyField(ListField);
        control->SetListField(ListField);
        // Lookups report through Click instead of Change, but they still reach the same handler.
        connect(control, &tarnis::TDBLookupComboBox::Click, this, &TCatalogForm::ControlChange);
        return control;
    };
    const auto checkBox = [&](const char* Field, const QString& Caption) {
        auto* control = new tarnis::TDBCheckBox;
        control->setText(Caption);
        control->SetDataSource(source);
        control->SetDataField(Field);
        // Texts for a non-logical field; the logical fields here are set directly.
        control->ValueChecked = "Oui";
        control->ValueUnchecked = "Non";
        connect(control, &tarnis::TDBCheckBox::Click, this, &TCatalogForm::ControlChange);
        return control;
    };

    DBEditTitle = edit("TITLE");
    DBLookupComboBoxCategory = lookup("CATEGORY", "CATEGORY");
    // Developer and distributor draw from the same DEVDIST list.
    DBLookupComboBoxDeveloper = lookup("DEVELOPER", "DEVDIST");
    DBLookupComboBoxDistributor = lookup("DISTRIBUTR", "DEVDIST");
    DBEditPlayers = edit("PLAYERS");
    DBEditMemory = edit("MEMORYBLKS");
    DBCheckBoxAnalog = checkBox("ANALOG", QStringLiteral("Analogique Compatible"));
    DBCheckBoxDualshock = checkBox("DUALSHOCK", QStringLiteral("Dual Shock Compatible"));
    // The memo is built by hand because none of the factories fits it, yet it still reports Change
    // to ControlChange.
    DBMemoNotes = new tarnis::TDBMemo;
    DBMemoNotes->SetDataSource(source);
    DBMemoNotes->SetDataField("NOTES");
    DBMemoNotes->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    connect(DBMemoNotes, &tarnis::TDBMemo::Change, this, &TCatalogForm::ControlChange);

    // The short fields are short boxes, as in the list.
    for (tarnis::TDBEdit* small : {DBEditPlayers, DBEditMemory})
        small->setFixedWidth(60);

    // The page widgets are created without a parent; addTab later takes them over.
    auto* general = new QWidget;
    auto* fields = new QFormLayout;
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setVerticalSpacing(4);
    fields->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    fields->addRow(QStringLiteral("Titre:"), DBEditTitle);
    fields->addRow(QStringLiteral("Catégorie:"), DBLookupComboBoxCategory);
    fields->addRow(QStringLiteral("Developpeur:"), DBLookupComboBoxDeveloper);
    fields->addRow(QStringLiteral("Distributeur:"), DBLookupComboBoxDistributor);
    fields->addRow(QStringLiteral("Joueurs:"), DBEditPlayers);
    fields->addRow(QStringLiteral("Blocks Mémoire:"), DBEditMemory);
    auto* checks = new QHBoxLayout;
    checks->addWidget(DBCheckBoxAnalog);
    checks->addWidget(DBCheckBoxDualshock);
    checks->addStretch();
    auto* generalLayout = new QVBoxLayout(general);
    generalLayout->setContentsMargins(6, 6, 6, 6);
    generalLayout->setSpacing(6);
    generalLayout->addLayout(fields);
    generalLayout->addLayout(checks);
    generalLayout->addStretch();

    auto* notes = new QWidget;
    auto* notesLayout = new QVBoxLayout(notes);
    notesLayout->setContentsMargins(6, 6, 6, 6);
    notesLayout->addWidget(DBMemoNotes);

    PageControl = new QTabWidget(this);
    PageControl->addTab(general, QStringLiteral("General"));
    PageControl->addTab(notes, QStringLiteral("Notes"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(6);
    layout->addWidget(PageControl, 1);
    // ButtonRow comes from TRecordForm and places its Ok, cancel and apply buttons under the tabs.
    layout->addLayout(ButtonRow());
}

TCatalogForm::~TCatalogForm() = default;

void TCatalogForm::ControlChange() {
    // Changes made while the table is not editing leave Apply unchanged.
    if (Editing()) ButtonApply->setEnabled(true);
}

// A lookup list reads its whole list table again at every change of that table,
// walking its cursor; linked while the form is hidden it would do so under the
// category and developer views, for lists nobody sees.
void TCatalogForm::LinkLists(bool Linked) {
    // A null list source detaches the list, so it stops rereading its table.
    DBLookupComboBoxCategory->SetListSource(Linked ? &mastData_.CategorySource : nullptr);
    DBLookupComboBoxDeveloper->SetListSource(Linked ? &mastData_.DevdistSource : nullptr);
    DBLookupComboBoxDistributor->SetListSource(Linked ? &mastData_.DevdistSource : nullptr);
}

void TCatalogForm::hideEvent(QHideEvent* Event) {
    // Lists are unlinked before the base class handles the hide.
    LinkLists(false);
    TRecordForm::hideEvent(Event);
}

void TCatalogForm::showEvent(QShowEvent* Event) {
    // Lists are linked before the base show handling, so they are read when the form appears; the
    // page and focus are reset afterwards, on every show.
    LinkLists(true);
    TRecordForm::showEvent(Event);
    PageControl->setCurrentIndex(0);
    DBEditTitle->setFocus();
}
