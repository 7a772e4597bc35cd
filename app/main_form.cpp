/*
 * Builds the catalogue program's main window and routes its commands to three table views. The
 * menus, tool bar and speed bar buttons connect to the *Click slots. currentView_ holds 1 for the
 * catalogue, 2 for categories, 3 for developers/distributors and 0 for none, and View() turns it
 * into the table, source, title and procs to use. Commands end by refreshing through ShowView,
 * which rebinds the grid and navigator only when the view number changes and always updates the
 * title panel, status bar and focus. Record moves, inserts and deletes go through the hidden
 * DBNavigator. Tables open once the window is first shown and close when it closes.
 */
#include "app/main_form.h"

#include "app/about_dialog.h"
#include "app/catalog_form.h"
#include "app/category_form.h"
#include "app/data_module.h"
#include "app/developer_form.h"
#include "app/filter_form.h"
#include "app/find_dialog.h"
#include "app/glyphs.h"
#include "app/radera_program.h"
#include "app/sort_dialog.h"
#include "app/view_procs.h"
#include "app/vyx_list_report.h"
#include "platform/ui/ansi_text.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/db_navigator.h"

#include <QAction>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPrintDialog>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

using tarnis::TNavigateBtn;

namespace {

// This is the background of both the speed bar and the title bar above the grid.
const QColor PanelGray(128, 128, 128);

// A panel of plain colour behind its children.
void Paint(QWidget* Widget, const QColor& Background, const QColor& Text) {
    QPalette palette = Widget->palette();
    palette.setColor(QPalette::Window, Background);
    palette.setColor(QPalette::WindowText, Text);
    palette.setColor(QPalette::ButtonText, Text);
    Widget->setPalette(palette);
    // A plain QWidget paints its Window colour only when auto-fill is on.
    Widget->setAutoFillBackground(true);
}

// A status bar panel of zero width is not shown at all (no frame is left).
void SetPanelWidth(QLabel* Panel, int Width) {
    Panel->setFixedWidth(Width);
    Panel->setVisible(Width > 0);
}

} // namespace

// CreateMenus runs before the bars are built because it stores the toggle actions that the bar
// handlers read. The speed bar is added to the splitter first, so index 0 is the speed bar:
// stretch 0, starting at 120 pixels. The view area takes stretch 1 and the remaining width.
TMainForm::TMainForm(TRaderaProgram& Program) : program_(Program) {
    setWindowTitle(QStringLiteral("VYX Catalogue Français par Tovik  "));
    // Child widgets inherit this font unless they set their own, as the title panel does.
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    // The bars are shown and hidden by the Voir menu only.
    setContextMenuPolicy(Qt::PreventContextMenu);
    CreateMenus();
    CreateToolBar();

    Splitter = new QSplitter(Qt::Horizontal, this);
    Splitter->setHandleWidth(3);
    Splitter->setChildrenCollapsible(false);
    Splitter->addWidget(CreateSpeedBar());
    Splitter->addWidget(CreateViewArea());
    Splitter->setStretchFactor(0, 0);
    Splitter->setStretchFactor(1, 1);
    Splitter->setSizes({120, 520});
    setCentralWidget(Splitter);

    CreateStatusBar();
    resize(800, 600);
}

TMainForm::~TMainForm() = default;

// Each menu is built from a table of items. A null caption adds a separator, and a null Command
// leaves the action unconnected. A non-null Slot receives the action so that other code can check,
// enable or disable it.
void TMainForm::CreateMenus() {
    struct TItem {
        const char* Caption; // null: a separator
        QKeySequence Shortcut;
        void (TMainForm::*Command)();
        QAction** Slot;
    };
    const auto addMenu = [this](const char* Title, std::initializer_list<TItem> Items) {
        QMenu* menu = menuBar()->addMenu(QString::fromUtf8(Title));
        for (const TItem& item : Items) {
            if (item.Caption == nullptr) {
                menu->addSeparator();
                continue;
            }
            QAction* action = menu->addAction(QString::fromUtf8(item.Caption));
            action->setShortcut(item.Shortcut);
            if (item.Command != nullptr) connect(action, &QAction::triggered, this, item.Command);
            if (item.Slot != nullptr) *item.Slot = action;
        }
        return menu;
    };
    // The empty key sequence means the item has no shortcut.
    const QKeySequence none;
    addMenu(
        "&Fichier",
        {{"&Nouveau...", QKeySequence(Qt::CTRL | Qt::Key_N), &TMainForm::NewClick, nullptr},
         {"&Ouvrir...", QKeySequence(Qt::CTRL | Qt::Key_O), &TMainForm::OpenClick, nullptr},
         {"&Supprimer...", QKeySequence(Qt::CTRL | Qt::Key_D), &TMainForm::DeleteClick, nullptr},
         {nullptr, none, nullptr, nullptr},
         {"Config imprimante...", none, &TMainForm::PrinterSetupClick, nullptr},
         {"Aperçu avant impression", none, &TMainForm::PrintPreviewClick, nullptr},
         {"&Imprimer...", QKeySequence(Qt::CTRL | Qt::Key_P), &TMainForm::PrintClick, nullptr},
         {nullptr, none, nullptr, nullptr},
         {"Quitter", none, &TMainForm::ExitClick, nullptr}});
    // The four move items are stored so that EditMenuShow can enable them by the position of the
    // current record.
    EditMenu = addMenu("&Edition", {{"&Chercher...", QKeySequence(Qt::CTRL | Qt::Key_F),
                                     &TMainForm::FindClick, nullptr},
                                    {nullptr, none, nullptr, nullptr},
                                    {"premier", none, &TMainForm::FirstClick, &FirstItem},
                                    {"&Previsualisation", none, &TMainForm::PriorClick, &PriorItem},
                                    {"&Suivant", none, &TMainForm::NextClick, &NextItem},
                                    {"Précédant", none, &TMainForm::LastClick, &LastItem}});
    // The move items are re-evaluated each time the menu opens, not each time the record changes.
    connect(EditMenu, &QMenu::aboutToShow, this, &TMainForm::EditMenuShow);
    addMenu("&Voir", {{"&Sorte...", none, &TMainForm::SortClick, nullptr},
                      {"&Filtrer...", none, &TMainForm::FilterClick, nullptr},
                      {nullptr, none, nullptr, nullptr},
                      {"&Barre des taches", none, &TMainForm::ToolBarClick, &ToolBarItem},
                      {"Barre de status", none, &TMainForm::StatusBarClick, &StatusBarItem},
                      {"Barre de vitesse", none, &TMainForm::SpeedBarClick, &SpeedBarItem}});
    // The three toggles start checked, matching the bars, which are visible at first. A triggered
    // checkable action has already flipped its check when its handler runs.
    for (QAction* toggle : {ToolBarItem, StatusBarItem, SpeedBarItem}) {
        toggle->setCheckable(true);
        toggle->setChecked(true);
    }
    addMenu("&Aller", {{"&Catalogue", none, nullptr, nullptr},
                       {"C&atégories", none, nullptr, nullptr},
                       {"&Développeurs/Distributeurs", none, nullptr, nullptr}});
    // This reads the actions of the menu added just before, the Aller menu, so it must stay
    // directly after that addMenu. Its first, second and third items become views 1, 2 and 3.
    const QList<QAction*> viewItems = menuBar()->actions().last()->menu()->actions();
    for (int view = 1; view <= 3; ++view)
        connect(viewItems[view - 1], &QAction::triggered, this, [this, view] { ShowView(view); });
    addMenu("&Rapports", {{"&VYX Catalogue Liste", none, nullptr, nullptr}});
    addMenu("Outils", {{"&Pac de fichiers", none, &TMainForm::PackClick, nullptr},
                       {"&Reindexe fichiers", none, &TMainForm::ReindexClick, nullptr}});
    addMenu("&Aide", {{"Y a pas !", none, &TMainForm::HelpClick, nullptr},
                      {nullptr, none, nullptr, nullptr},
                      {"A propos de", none, &TMainForm::AboutClick, nullptr}});
}

// The tool bar stays docked at the top with 16-pixel icons. Its buttons reuse the menu commands,
// so a button and its menu item behave the same.
void TMainForm::CreateToolBar() {
    ToolBar = addToolBar(QStringLiteral("ToolBar"));
    ToolBar->setObjectName(QStringLiteral("ToolBar"));
    ToolBar->setMovable(false);
    ToolBar->setFloatable(false);
    ToolBar->setIconSize(QSize(16, 16));
    // Hint serves as both the action's text and its tool tip.
    const auto addButton = [this](TGlyph Glyph, const char* Hint, void (TMainForm::*Command)()) {
        QAction* action = ToolBar->addAction(DrawGlyph(Glyph, 16), QString::fromUtf8(Hint));
        action->setToolTip(QString::fromUtf8(Hint));
        connect(action, &QAction::triggered, this, Command);
    };
    addButton(TGlyph::New, "Nouveau", &TMainForm::NewClick);
    addButton(TGlyph::Open, "Ouvrir", &TMainForm::OpenClick);
    addButton(TGlyph::Delete, "Supprimer", &TMainForm::DeleteClick);
    ToolBar->addSeparator();
    addButton(TGlyph::Print, "Imprimer", &TMainForm::PrintClick);
    addButton(TGlyph::Preview, "Imprimer Previsulisation", &TMainForm::PrintPreviewClick);
    ToolBar->addSeparator();
    addButton(TGlyph::Find, "Trouver", &TMainForm::FindClick);
    ToolBar->addSeparator();
    addButton(TGlyph::Sort, "Sorte", &TMainForm::SortClick);
    addButton(TGlyph::Filter, "Filtrer", &TMainForm::FilterClick);
    ToolBar->addSeparator();
    addButton(TGlyph::Help, "Aide", &TMainForm::HelpClick);
}

// The gray side panel holds one large button per view, numbered 1 to 3 like currentView_. Its
// minimum width of 120 matches the splitter's starting size, and setChildrenCollapsible(false)
// keeps it from being squeezed to nothing.
QWidget* TMainForm::CreateSpeedBar() {
    SpeedBar = new QWidget;
    SpeedBar->setObjectName(QStringLiteral("SpeedBar"));
    Paint(SpeedBar, PanelGray, Qt::white);
    SpeedBar->setMinimumWidth(120);
    auto* layout = new QVBoxLayout(SpeedBar);
    layout->setContentsMargins(4, 8, 4, 8);
    layout->setSpacing(12);
    const std::pair<TGlyph, const char*> buttons[] = {{TGlyph::Catalogue, "Catalogue"},
                                                      {TGlyph::Categories, "Catégories"},
                                                      {TGlyph::Developers, "Développeurs"}};
    for (int view = 1; view <= 3; ++view) {
        auto* button = new QToolButton(SpeedBar);
        button->setText(QString::fromUtf8(buttons[view - 1].second));
        button->setIcon(DrawGlyph(buttons[view - 1].first, 32));
        button->setIconSize(QSize(32, 32));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setAutoRaise(true);
        // Without focus the button leaves keyboard focus in the grid, where ShowView puts it.
        button->setFocusPolicy(Qt::NoFocus);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(button, &QToolButton::clicked, this, [this, view] { ShowView(view); });
        layout->addWidget(button);
    }
    // The stretch keeps the buttons packed at the top.
    layout->addStretch();
    return SpeedBar;
}

// The title bar sits above the grid. The navigator is created but never shown; it serves only as
// the object whose BtnClick moves, inserts and deletes records.
QWidget* TMainForm::CreateViewArea() {
    auto* area = new QWidget;
    auto* layout = new QVBoxLayout(area);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* titleBar = new QWidget(area);
    Paint(titleBar, PanelGray, Qt::white);
    titleBar->setFixedHeight(25);
    auto* titleLayout = new QHBoxLayout(titleBar);
    titleLayout->setContentsMargins(2, 2, 2, 2);
    titleLayout->setSpacing(0);
    TitlePanel = new QLabel(QStringLiteral(" Catalogue"), titleBar);
    TitlePanel->setObjectName(QStringLiteral("TitlePanel"));
    Paint(TitlePanel, Qt::white, Qt::black);
    TitlePanel->setFont(QFont(QStringLiteral("Times New Roman"), 12));
    FilterPanel = new QLabel(QStringLiteral("(Filtre Appliqué)"), titleBar);
    FilterPanel->setObjectName(QStringLiteral("FilterPanel"));
    FilterPanel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A width of 1 keeps the label in the layout but practically invisible. UpdateTitle widens it
    // to 100 while the table is filtered.
    FilterPanel->setFixedWidth(1);
    titleLayout->addWidget(TitlePanel, 1);
    titleLayout->addWidget(FilterPanel);
    layout->addWidget(titleBar);

    DBGrid = new tarnis::TDBGrid(area);
    DBGrid->setObjectName(QStringLiteral("DBGrid"));
    // Activating a record in the grid opens the view's record form, the same as Ouvrir.
    connect(DBGrid, &tarnis::TDBGrid::RecordActivated, this, &TMainForm::OpenClick);
    connect(DBGrid, &tarnis::TDBGrid::TitleClick, this, &TMainForm::GridTitleClick);
    layout->addWidget(DBGrid, 1);

    DBNavigator = new tarnis::TDBNavigator(area);
    DBNavigator->setObjectName(QStringLiteral("DBNavigator"));
    DBNavigator->hide();
    return area;
}

// Panel 0 marks a filter, panel 1 counts the records and panel 2 shows the order. UpdateStatusBar
// replaces the starting texts of panels 1 and 2. Panel 0 keeps its text and is only shown or
// hidden through its width.
void TMainForm::CreateStatusBar() {
    const char* texts[3] = {"Filtre Appliqué", "0 Items", "Enregistré par"};
    const int widths[3] = {72, 100, 200};
    for (int panel = 0; panel < 3; ++panel) {
        StatusPanels[panel] = new QLabel(QString::fromUtf8(texts[panel]), statusBar());
        StatusPanels[panel]->setObjectName(QStringLiteral("StatusPanel%1").arg(panel));
        SetPanelWidth(StatusPanels[panel], widths[panel]);
        statusBar()->addWidget(StatusPanels[panel]);
    }
}

// The pointers point into MastData and the static procs objects, so they stay valid for as long as
// the program object lives. Any view number other than 1 to 3 gives nullopt, which every caller
// treats as no view.
std::optional<TMainForm::TView> TMainForm::View() const {
    tarnis::TMastData& data = program_.MastData();
    switch (currentView_) {
    case 1:
        return TView{&data.RaderaTable, &data.RaderaSource, " Catalog", &ClgProcs};
    case 2:
        return TView{&data.CategoryTable, &data.CategorySource, " Categories", &CgrProcs};
    case 3:
        return TView{&data.DevdistTable, &data.DevdistSource, " Developers/Distributors",
                     &DevProcs};
    default:
        return std::nullopt;
    }
}

// shown_ limits this to the first show; later show events, such as restoring from minimised, do
// not reopen the tables.
void TMainForm::showEvent(QShowEvent* Event) {
    QMainWindow::showEvent(Event);
    if (shown_) return;
    shown_ = true;
    // Opened once the window is on screen, so that a failure shows over it.
    QMetaObject::invokeMethod(this, &TMainForm::FormShow, Qt::QueuedConnection);
}

// Setting currentView_ to 0 first makes ShowView(1) see a change, so it binds the grid and the
// navigator to the catalogue and moves to its first record.
void TMainForm::FormShow() {
    program_.MastData().Open();
    DBGrid->SetDataSource(nullptr);
    currentView_ = 0;
    ShowView(1);
}

// The tables are closed before the base handler accepts the close.
void TMainForm::closeEvent(QCloseEvent* Event) {
    program_.MastData().Close();
    QMainWindow::closeEvent(Event);
}

// Called with the current view, this only refreshes the title, status bar and focus. Called with a
// new view, it also rebinds. Sort, filter and find rely on the first kind to show their effect.
void TMainForm::ShowView(int View) {
    if (View != currentView_) {
        currentView_ = View;
        // The grid builds its default columns again for the next table.
        DBGrid->SetDataSource(nullptr);
        DBGrid->ResetColumns();
        if (const std::optional<TView> view = this->View()) {
            DBGrid->SetDataSource(view->Source);
            DBNavigator->SetDataSource(view->Source);
            // The grid opens at the first record in the table's current index order.
            view->Table->First();
        }
    }
    UpdateTitle();
    UpdateStatusBar();
    DBGrid->setFocus();
}

void TMainForm::UpdateTitle() {
    const std::optional<TView> view = View();
    TitlePanel->setText(view ? QString::fromUtf8(view->Title) : QString());
    // The filter label shows only at width 100; width 1 hides it without changing the layout.
    FilterPanel->setFixedWidth(view && view->Table->Filtered() ? 100 : 1);
}

// Example: a filtered table of 12 records shows the 72-pixel marker and "12 Items". The order
// caption comes from the view's procs, which map the table's index name to text.
void TMainForm::UpdateStatusBar() {
    const std::optional<TView> view = View();
    const int32_t count = view ? view->Table->RecordCount() : 0;
    const bool filtered = view && view->Table->Filtered();
    const std::string caption =
        view ? view->Procs->IndexCaption(view->Table->IndexName()) : std::string();
    SetPanelWidth(StatusPanels[0], filtered ? 72 : 0);
    StatusPanels[1]->setText(QString::number(count) + QStringLiteral(" Items"));
    StatusPanels[2]->setText(QStringLiteral("Ordered By ") + tarnis::FromAnsi(caption));
}

// exec blocks until the record form closes, so each caller refreshes only after editing is done.
// View 0 opens nothing.
void TMainForm::ShowRecordForm() {
    switch (currentView_) {
    case 1:
        program_.CatalogForm().exec();
        break;
    case 2:
        program_.CategoryForm().exec();
        break;
    case 3:
        program_.DeveloperForm().exec();
        break;
    default:
        break;
    }
}

// The navigator's insert comes before the form opens, so the form works on the new record.
void TMainForm::NewClick() {
    DBNavigator->BtnClick(TNavigateBtn::nbInsert);
    ShowRecordForm();
    UpdateStatusBar();
    ShowView(currentView_);
}

void TMainForm::OpenClick() {
    ShowRecordForm();
    UpdateStatusBar();
    ShowView(currentView_);
}

// The delete goes through the navigator on the bound source, and then the count in the status bar
// is refreshed.
void TMainForm::DeleteClick() {
    DBNavigator->BtnClick(TNavigateBtn::nbDelete);
    UpdateStatusBar();
    DBGrid->setFocus();
}

// The printer is the program's shared object, so the settings chosen here carry over to
// PrintClick.
void TMainForm::PrinterSetupClick() {
    QPrintDialog dialog(&program_.Printer(), this);
    dialog.exec();
    DBGrid->setFocus();
}

void TMainForm::PrintPreviewClick() {
    program_.VyxListReportForm().Preview(this);
}

void TMainForm::PrintClick() {
    program_.VyxListReportForm().Print(program_.Printer());
}

void TMainForm::ExitClick() {
    close();
}

// The procs of the view decide how to use the shared find dialog on the source. The refresh
// afterwards shows the record the search moved to.
void TMainForm::FindClick() {
    if (const std::optional<TView> view = View())
        view->Procs->FindRecord(program_.FindDialog(), *view->Source);
    ShowView(currentView_);
}

void TMainForm::FirstClick() {
    DBNavigator->BtnClick(TNavigateBtn::nbFirst);
}

void TMainForm::PriorClick() {
    DBNavigator->BtnClick(TNavigateBtn::nbPrior);
}

void TMainForm::NextClick() {
    DBNavigator->BtnClick(TNavigateBtn::nbNext);
}

void TMainForm::LastClick() {
    DBNavigator->BtnClick(TNavigateBtn::nbLast);
}

void TMainForm::SortClick() {
    if (const std::optional<TView> view = View())
        view->Procs->SortRecords(program_.SortDialog(), *view->Table);
    ShowView(currentView_);
}

// The filter form is shown even without a view, with a null TargetSource.
void TMainForm::FilterClick() {
    const std::optional<TView> view = View();
    TFilterForm& form = program_.FilterForm();
    form.TargetSource = view ? view->Source : nullptr;
    form.ShowModal();
    ShowView(currentView_);
}

// The action's check has already flipped, so the tool bar follows its new state.
void TMainForm::ToolBarClick() {
    ToolBar->setVisible(ToolBarItem->isChecked());
}

void TMainForm::StatusBarClick() {
    statusBar()->setVisible(StatusBarItem->isChecked());
}

void TMainForm::SpeedBarClick() {
    // The splitter's handle beside the speed bar goes and comes with it.
    SpeedBar->setVisible(SpeedBarItem->isChecked());
}

// Every item is enabled first, so a state left from an earlier opening does not stick. With no
// view, all four stay enabled. Example: at the first record Bof is true, so premier and the prior
// item are greyed out.
void TMainForm::EditMenuShow() {
    for (QAction* item : {FirstItem, PriorItem, NextItem, LastItem})
        item->setEnabled(true);
    const std::optional<TView> view = View();
    if (!view) return;
    if (view->Table->Bof()) {
        FirstItem->setEnabled(false);
        PriorItem->setEnabled(false);
    }
    if (view->Table->Eof()) {
        NextItem->setEnabled(false);
        LastItem->setEnabled(false);
    }
}

// Clicking a title re-sorts only the catalogue, and only by TITLE or CATEGORY. The field name is
// passed as the index name, so the table's index is looked up under that same name.
void TMainForm::GridTitleClick(tarnis::TField* Field) {
    if (currentView_ != 1 || Field == nullptr) return;
    if (Field->FieldName != "TITLE" && Field->FieldName != "CATEGORY") return;
    program_.MastData().RaderaTable.SetIndexName(Field->FieldName);
    // The view is unchanged, so this only refreshes the status bar's order caption and the title.
    ShowView(1);
}

// Only Yes counts as consent; any other result, such as closing the box, returns false.
bool TMainForm::Ask(const QString& Question) {
    QMessageBox box(QMessageBox::Information, QStringLiteral("Information"), Question,
                    QMessageBox::Yes | QMessageBox::No, this);
    return box.exec() == QMessageBox::Yes;
}

void TMainForm::Tell(const QString& Message) {
    QMessageBox box(QMessageBox::Information, QStringLiteral("Information"), Message,
                    QMessageBox::Ok, this);
    box.exec();
}

// Nothing is packed unless the user answers Yes. The count is refreshed afterwards because packing
// removes the deleted records.
void TMainForm::PackClick() {
    if (!Ask(QStringLiteral("Packing will permenantly remove deleted records and reclaim space "
                            "used by them. Do you wish to continue?")))
        return;
    tarnis::TMastData& data = program_.MastData();
    // A packed table's records have new numbers: each table fetches its rows again
    // at once, so that no record shown from before is edited under its old number.
    for (tarnis::TTarnisDataSet* table :
         {&data.RaderaTable, &data.CategoryTable, &data.DevdistTable}) {
        table->Pack();
        table->First();
    }
    UpdateStatusBar();
    Tell(QStringLiteral("Packing successfully completed."));
}

// Each of the three tables is reindexed and then moved to its first record, as with packing.
void TMainForm::ReindexClick() {
    if (!Ask(QStringLiteral(
            "Reindexing will recreate corrupt index files. Do you wish to continue?")))
        return;
    tarnis::TMastData& data = program_.MastData();
    for (tarnis::TTarnisDataSet* table :
         {&data.RaderaTable, &data.CategoryTable, &data.DevdistTable}) {
        table->Reindex();
        table->First();
    }
    Tell(QStringLiteral("Reindexing successfully completed."));
}

void TMainForm::HelpClick() {
    // The program has no help ("Y a pas !").
}

// The about box is modal and owned by the program object.
void TMainForm::AboutClick() {
    program_.AboutDialog().exec();
}
