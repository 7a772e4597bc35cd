// TMainForm: the program's only top-level window. It shows one of three views in a
// read-only grid and offers the program's commands.
//
//   +--------------------------------------------------------------+
//   | VYX Catalogue Français par Tovik                             |  caption
//   | &Fichier &Edition &Voir &Aller &Rapports Outils &Aide        |  menu
//   | [new][open][delete] | [print][preview] | [find] | [sort][filter] | [help]
//   +---------+-+--------------------------------------------------+
//   |  gray   |s| title panel (white, Times 12)   | filter panel   |  25 px, gray
//   | speed   |p+------------------------------------------------- +
//   |  bar    |l| grid                                             |
//   | 120 px  |i|                                                  |
//   |         |t|                                                  |
//   +---------+-+--------------------------------------------------+
//   | 72: "Filtre Appliqué" | 100: "N Items" | 200: "Ordered By …"  |  status bar
//   +--------------------------------------------------------------+
//
// Views (CurrentView): 0 none (before the first one is shown), 1 the catalogue
// (RaderaSource, " Catalog", TCatalogForm, ClgProcs), 2 the categories
// (CategorySource, " Categories", TCategoryForm, CgrProcs), 3 the developers and
// distributors (DevdistSource, " Developers/Distributors", TDeveloperForm,
// DevProcs).
//
// The tables open when the window is first shown -- right after, so that an error
// is shown over the visible window -- and then view 1 is shown; a failing open
// shows its error once and no view. The tables close when the window closes.
// Commands run on the current view's table through a hidden navigator; what they
// raise is shown by the application (TRaderaApplication) and the window stays.
#pragma once

#include <QMainWindow>

#include <optional>

class QAction;
class QLabel;
class QMenu;
class QSplitter;
class QToolBar;
class QToolButton;
class QWidget;
class TRaderaProgram;
struct TViewProcs;

namespace tarnis {
class TDataSource;
class TDBGrid;
class TDBNavigator;
class TField;
class TTarnisDataSet;
} // namespace tarnis

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TMainForm(TRaderaProgram& Program);
    ~TMainForm() override;

    int CurrentView() const { return currentView_; }
    void ShowView(int View);
    void UpdateTitle();
    void UpdateStatusBar();

    // Commands.
    void NewClick();
    void OpenClick();
    void DeleteClick();
    void PrinterSetupClick();
    void PrintPreviewClick();
    void PrintClick();
    void ExitClick();
    void FindClick();
    void FirstClick();
    void PriorClick();
    void NextClick();
    void LastClick();
    void SortClick();
    void FilterClick();
    void ToolBarClick();
    void StatusBarClick();
    void SpeedBarClick();
    void PackClick();
    void ReindexClick();
    void HelpClick();
    void AboutClick();
    void EditMenuShow();
    void GridTitleClick(tarnis::TField* Field);

    // The window's parts, named as the program's commands and tests know them
    // (children of the window, which owns them).
    QToolBar* ToolBar;
    QWidget* SpeedBar;
    QSplitter* Splitter;
    QLabel* TitlePanel;
    QLabel* FilterPanel;
    tarnis::TDBGrid* DBGrid;
    tarnis::TDBNavigator* DBNavigator;
    QLabel* StatusPanels[3];
    QMenu* EditMenu;
    QAction* FirstItem;
    QAction* PriorItem;
    QAction* NextItem;
    QAction* LastItem;
    QAction* ToolBarItem;
    QAction* StatusBarItem;
    QAction* SpeedBarItem;

protected:
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;

private:
    // One row of the table of views; view 0 has none.
    struct TView {
        tarnis::TTarnisDataSet* Table;
        tarnis::TDataSource* Source;
        const char* Title;
        const TViewProcs* Procs;
    };

    void CreateMenus();
    void CreateToolBar();
    QWidget* CreateSpeedBar();
    QWidget* CreateViewArea();
    void CreateStatusBar();
    void FormShow();
    // The current view's row; none for view 0.
    std::optional<TView> View() const;
    // Shows the current view's record form modally.
    void ShowRecordForm();
    bool Ask(const QString& Question);
    void Tell(const QString& Message);

    TRaderaProgram& program_;
    int currentView_ = 0;
    bool shown_ = false;
};
