// The main window as the user sees it: start-up, the three views, the column-title
// click, the menus and the bars.
#include "app/data_module.h"
#include "platform/ui/ansi_text.h"
#include "platform/ui/db_grid.h"
#include "radera_session.h"
#include "support/modal.h"

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QSplitterHandle>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

using radera::test::TRaderaSession;

namespace {

// The grid's column titles, from left to right.
QStringList ColumnTitles(const tarnis::TDBGrid& Grid) {
    QStringList titles;
    for (int column = 0; column < Grid.ColumnCount(); ++column)
        titles << Grid.ColumnTitle(column);
    return titles;
}

// The first record of a table in a tag's order, as the tool lists it.
QString FirstInOrder(const TRaderaSession& Session, const QString& Table, const QString& Tag) {
    // Runs the command-line tool on the session's files and takes the first output line. If the
    // tool prints nothing, value(0) yields an empty string, so the caller's contains check fails
    // instead of indexing out of range.
    const auto run = Session.Tarnis(
        {QStringLiteral("list"), Table, QStringLiteral("--tag"), Tag, QStringLiteral("--json")});
    return run.Lines.value(0);
}

} // namespace

class TMainWindowTest : public QObject {
    Q_OBJECT
private slots:
    void startUpShowsTheCatalogueByTitle();
    void viewsShowTheirTables_data();
    void viewsShowTheirTables();
    void columnTitleClickOrdersTheCatalogue();
    void menusHaveTheirCaptionsAndShortcuts();
    void barsToggleWithTheirCheckMarks();
    void editMenuFollowsTheEndsOfTheTable();
    void printerSetupThenExit();
};

// Before Start, the window already has its title and the application its display name. The tables
// are still closed and no view is current (view 0).
void TMainWindowTest::startUpShowsTheCatalogueByTitle() {
    TRaderaSession session;
    TMainForm& main = session.Main();
    QCOMPARE(main.windowTitle(), QStringLiteral("VYX Catalogue Français par Tovik  "));
    QCOMPARE(QApplication::applicationDisplayName(), QStringLiteral("VYX Catalog"));
    // The tables stay closed until the window is shown.
    QVERIFY(!session.Program().MastData().RaderaTable.Active());
    QCOMPARE(main.CurrentView(), 0);
    QVERIFY(session.Start());

    tarnis::TMastData& data = session.Program().MastData();
    QVERIFY(data.CategoryTable.Active());
    QVERIFY(data.DevdistTable.Active());
    // The record count is kept so it can be compared later with the number of lines the tool
    // prints for every record.
    const int32_t count = data.RaderaTable.RecordCount();
    QVERIFY(count > 0);
    QCOMPARE(main.TitlePanel->text(), QStringLiteral(" Catalog"));
    QCOMPARE(main.FilterPanel->width(), 1);
    QVERIFY(!main.StatusPanels[0]->isVisible());
    QCOMPARE(main.StatusPanels[1]->text(), QStringLiteral("%1 Items").arg(count));
    QCOMPARE(main.StatusPanels[2]->text(), QStringLiteral("Ordered By Title"));
    QCOMPARE(main.StatusPanels[1]->width(), 100);
    QCOMPARE(main.StatusPanels[2]->width(), 200);
    QCOMPARE(ColumnTitles(*main.DBGrid),
             QStringList({"Titre", "Catégorie", "Développeur", "Distributeur", "Joueurs",
                          "Blocks Memoire", "Analogique", "Dual Shock"}));
    // Focus is only required when the window is active, so the check does not fail on a run where
    // the window never becomes active.
    QVERIFY(main.DBGrid->hasFocus() || !main.isActiveWindow());
    const std::string firstTitle = data.RaderaTableTITLE->AsString();

    // The first row is the first title of the tag, and the count is every record
    // of the table (deleted ones included) as the tool counts them.
    session.Stop();
    // Stop closes every table before the tool is run on the same files.
    QVERIFY(!data.RaderaTable.Active());
    QVERIFY(!data.DevdistTable.Active());
    const QString first = FirstInOrder(session, "RADERA.DBF", "TITLE");
    // The tool prints one JSON object per line, one per record. The first line, listed by the
    // TITLE tag, must hold the first title the grid showed, converted from ANSI.
    QVERIFY2(first.contains(QStringLiteral("\"TITLE\":\"%1\"").arg(tarnis::FromAnsi(firstTitle))),
             qPrintable(first));
    const auto all = session.Tarnis({"list", "RADERA.DBF", "--deleted", "--json"});
    // The tool's line count with deleted records included must equal the record count the table
    // reported.
    QCOMPARE(all.Lines.size(), count);
}

// Each row gives: the view number, its caption in the &Aller menu, the title-panel text, the order
// caption, the first column's title, and the file the tool lists.
void TMainWindowTest::viewsShowTheirTables_data() {
    QTest::addColumn<int>("view");
    QTest::addColumn<QString>("menuItem");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("order");
    QTest::addColumn<QString>("firstColumn");
    QTest::addColumn<QString>("table");
    QTest::newRow("categories") << 2 << "C&atégories"
                                << " Categories"
                                << "Ordered By Category"
                                << "Catégorie"
                                << "CATEGORY.DBF";
    QTest::newRow("developers") << 3 << "&Développeurs/Distributeurs"
                                << " Developers/Distributors"
                                << "Ordered By Developer/Distributor"
                                << "Développeur/Distributeur"
                                << "DEVDIST.DBF";
    QTest::newRow("catalogue") << 1 << "&Catalogue"
                               << " Catalog"
                               << "Ordered By Title"
                               << "Titre"
                               << "RADERA.DBF";
}

void TMainWindowTest::viewsShowTheirTables() {
    QFETCH(int, view);
    QFETCH(QString, menuItem);
    QFETCH(QString, title);
    QFETCH(QString, order);
    QFETCH(QString, firstColumn);
    QFETCH(QString, table);
    TRaderaSession session;
    TMainForm& main = session.Main();
    QVERIFY(session.Start());
    // Leave the catalogue's first record first, to see the view move back to it.
    session.Program().MastData().RaderaTable.Last();

    // Through the menu "&Aller" and through the speed bar's buttons.
    for (const bool speedBar : {false, true}) {
        // Each pass starts from a view other than the target (3 when the target is 2, otherwise
        // 2), so reaching the target is always a real switch.
        main.ShowView(view == 2 ? 3 : 2);
        if (speedBar) {
            const QList<QToolButton*> buttons = main.SpeedBar->findChildren<QToolButton*>();
            // The speed bar holds exactly three buttons, in view order, so view 1 maps to
            // buttons[0].
            QCOMPARE(buttons.size(), 3);
            QTest::mouseClick(buttons[view - 1], Qt::LeftButton);
        } else {
            QAction* item = nullptr;
            // Menu index 3 is &Aller, the fourth menu in the order
            // menusHaveTheirCaptionsAndShortcuts checks. The last item whose text matches is kept.
            for (QAction* action : main.menuBar()->actions()[3]->menu()->actions())
                if (action->text() == menuItem) item = action;
            QVERIFY(item != nullptr);
            item->trigger();
        }
        QCOMPARE(main.CurrentView(), view);
        QCOMPARE(main.TitlePanel->text(), title);
        QCOMPARE(main.StatusPanels[2]->text(), order);
        QCOMPARE(main.DBGrid->ColumnTitle(0), firstColumn);
        // The catalogue grid shows eight columns; the other two views show one each.
        QCOMPARE(main.DBGrid->ColumnCount(), view == 1 ? 8 : 1);
        // The view's table is on its first record: there is none before it.
        QVERIFY(main.DBGrid->DataSource() != nullptr);
        tarnis::TDataSet& shown = *main.DBGrid->DataSource()->DataSet();
        tarnis::TField& key = shown.Fields(0);
        const std::string first = key.AsString();
        // Prior on the first record sets Bof and leaves the record unchanged. For the catalogue,
        // this shows that the view moved back from the Last() record.
        shown.Prior();
        QVERIFY(shown.Bof());
        QCOMPARE(key.AsString(), first);
    }
    // The item count is read while the session is still running, then compared after Stop with the
    // tool's listing, deleted records included.
    const QString items = main.StatusPanels[1]->text();
    session.Stop();
    const auto all = session.Tarnis({"list", table, "--deleted", "--json"});
    QVERIFY(!all.Lines.isEmpty());
    QCOMPARE(items, QStringLiteral("%1 Items").arg(all.Lines.size()));
}

void TMainWindowTest::columnTitleClickOrdersTheCatalogue() {
    TRaderaSession session;
    TMainForm& main = session.Main();
    tarnis::TMastData& data = session.Program().MastData();
    QVERIFY(session.Start());
    // Clicks the centre of a column's title cell. TitleRect gives viewport coordinates, which is
    // why the click goes to the viewport and not the grid.
    const auto clickTitle = [&](int Column) {
        QTest::mouseClick(main.DBGrid->viewport(), Qt::LeftButton, {},
                          main.DBGrid->TitleRect(Column).center());
    };
    clickTitle(1); // Catégorie
    QCOMPARE(data.RaderaTable.IndexName(), std::string("CATEGORY"));
    QCOMPARE(main.StatusPanels[2]->text(), QStringLiteral("Ordered By Category"));
    data.RaderaTable.First();
    const std::string firstByCategory = data.RaderaTableTITLE->AsString();
    // Développeur has no tag, so the click must leave the CATEGORY order as it was.
    clickTitle(2); // Développeur: no tag, nothing changes
    QCOMPARE(data.RaderaTable.IndexName(), std::string("CATEGORY"));
    clickTitle(0); // Titre
    QCOMPARE(data.RaderaTable.IndexName(), std::string("TITLE"));
    QCOMPARE(main.StatusPanels[2]->text(), QStringLiteral("Ordered By Title"));
    clickTitle(1);
    // In the other views the titles do nothing.
    main.ShowView(2);
    clickTitle(0);
    QCOMPARE(data.CategoryTable.IndexName(), std::string("CATEGORY"));
    QCOMPARE(data.RaderaTable.IndexName(), std::string("CATEGORY"));
    // A tag name in other letters has no caption.
    main.ShowView(1);
    // The tag name is set in lower case, and ShowView(1) runs again on the current view to refresh
    // the bar. The caption lookup matches letter case, so the text ends after "Ordered By ". The
    // sort dialog's preselection does ignore case.
    data.RaderaTable.SetIndexName("title");
    main.ShowView(1);
    QCOMPARE(main.StatusPanels[2]->text(), QStringLiteral("Ordered By "));

    session.Stop();
    // The tool's first record by the CATEGORY tag must be the record the grid showed first after
    // the Catégorie click.
    const QString first = FirstInOrder(session, "RADERA.DBF", "CATEGORY");
    QVERIFY2(
        first.contains(QStringLiteral("\"TITLE\":\"%1\"").arg(tarnis::FromAnsi(firstByCategory))),
        qPrintable(first));
}

void TMainWindowTest::menusHaveTheirCaptionsAndShortcuts() {
    TRaderaSession session;
    // Each entry is menu caption, item caption and shortcut, joined by "|". A separator shows as
    // "-", and an item with no shortcut ends with an empty part.
    const QStringList expected = {"&Fichier|&Nouveau...|Ctrl+N",
                                  "&Fichier|&Ouvrir...|Ctrl+O",
                                  "&Fichier|&Supprimer...|Ctrl+D",
                                  "&Fichier|-|",
                                  "&Fichier|Config imprimante...|",
                                  "&Fichier|Aperçu avant impression|",
                                  "&Fichier|&Imprimer...|Ctrl+P",
                                  "&Fichier|-|",
                                  "&Fichier|Quitter|",
                                  "&Edition|&Chercher...|Ctrl+F",
                                  "&Edition|-|",
                                  "&Edition|premier|",
                                  "&Edition|&Previsualisation|",
                                  "&Edition|&Suivant|",
                                  "&Edition|Précédant|",
                                  "&Voir|&Sorte...|",
                                  "&Voir|&Filtrer...|",
                                  "&Voir|-|",
                                  "&Voir|&Barre des taches|",
                                  "&Voir|Barre de status|",
                                  "&Voir|Barre de vitesse|",
                                  "&Aller|&Catalogue|",
                                  "&Aller|C&atégories|",
                                  "&Aller|&Développeurs/Distributeurs|",
                                  "&Rapports|&VYX Catalogue Liste|",
                                  "Outils|&Pac de fichiers|",
                                  "Outils|&Reindexe fichiers|",
                                  "&Aide|Y a pas !|",
                                  "&Aide|-|",
                                  "&Aide|A propos de|"};
    QStringList shown;
    // Every menu's items are walked in order, so an added, removed or moved item changes the list
    // and fails the comparison.
    for (QAction* menu : session.Main().menuBar()->actions())
        for (QAction* item : menu->menu()->actions())
            shown << menu->text() + "|" +
                         (item->isSeparator() ? QStringLiteral("-") : item->text()) + "|" +
                         item->shortcut().toString(QKeySequence::PortableText);
    QCOMPARE(shown, expected);

    QStringList hints;
    // Tool bar hints in button order, with separators as "-".
    for (QAction* button : session.Main().ToolBar->actions())
        hints << (button->isSeparator() ? QStringLiteral("-") : button->toolTip());
    QCOMPARE(hints, QStringList({"Nouveau", "Ouvrir", "Supprimer", "-", "Imprimer",
                                 "Imprimer Previsulisation", "-", "Trouver", "-", "Sorte",
                                 "Filtrer", "-", "Aide"}));
}

void TMainWindowTest::barsToggleWithTheirCheckMarks() {
    TRaderaSession session;
    TMainForm& main = session.Main();
    QVERIFY(session.Start());
    // The sizes the window starts with: a 120-pixel speed bar and a 3-pixel splitter handle.
    QCOMPARE(main.SpeedBar->width(), 120);
    QCOMPARE(main.Splitter->handleWidth(), 3);
    struct TBar {
        QAction* Item;
        QWidget* Bar;
    };
    // For each bar, its View item starts checked with the bar shown. Two triggers must hide the
    // bar and clear the mark, then show it and set the mark again.
    for (const TBar& bar :
         {TBar{main.ToolBarItem, main.ToolBar}, TBar{main.StatusBarItem, main.statusBar()},
          TBar{main.SpeedBarItem, main.SpeedBar}}) {
        QVERIFY(bar.Item->isChecked());
        QVERIFY(bar.Bar->isVisible());
        bar.Item->trigger();
        QVERIFY(!bar.Item->isChecked());
        QVERIFY(!bar.Bar->isVisible());
        bar.Item->trigger();
        QVERIFY(bar.Item->isChecked());
        QVERIFY(bar.Bar->isVisible());
    }
    // The splitter's handle came back beside the speed bar.
    QSplitterHandle* handle = main.Splitter->handle(1);
    QVERIFY(handle->isVisible());
    const int middle =
        (main.SpeedBar->geometry().right() + main.Splitter->widget(1)->geometry().left()) / 2;
    QVERIFY(qAbs(handle->geometry().center().x() - middle) <= 1);
    main.SpeedBarItem->trigger();
    // QTRY_VERIFY keeps processing events and retries until the handle is hidden or the wait times
    // out.
    QTRY_VERIFY(!handle->isVisible());
}

void TMainWindowTest::editMenuFollowsTheEndsOfTheTable() {
    TRaderaSession session;
    TMainForm& main = session.Main();
    // Opens the Edit menu so the window sets the four items' states, then reads them as a string
    // in the order First, Prior, Next, Last. For example, "0011" means First and Prior are
    // disabled.
    const auto enabled = [&main] {
        main.EditMenu->popup(main.mapToGlobal(QPoint(10, 10)));
        QString state;
        for (QAction* item : {main.FirstItem, main.PriorItem, main.NextItem, main.LastItem})
            state += item->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
        main.EditMenu->close();
        return state;
    };
    // No view yet: all four enabled.
    main.FirstItem->setEnabled(false);
    QCOMPARE(enabled(), QStringLiteral("1111"));
    QVERIFY(session.Start());
    // After Start the catalogue is on its first record, so First and Prior are disabled.
    QCOMPARE(enabled(), QStringLiteral("0011"));
    main.LastItem->trigger();
    QCOMPARE(enabled(), QStringLiteral("1100"));
    // Moving back onto the last record is not the end of data: only a move past it is.
    main.PriorItem->trigger();
    main.NextItem->trigger();
    QCOMPARE(enabled(), QStringLiteral("1111"));
    main.FirstItem->trigger();
    QCOMPARE(enabled(), QStringLiteral("0011"));

    // Deleting the only record left leaves an empty list: nothing to move to.
    main.ShowView(2);
    tarnis::TTarnisDataSet& categories = session.Program().MastData().CategoryTable;
    // Deletes the second record until First followed by Next hits Eof, which leaves exactly one
    // record.
    for (;;) {
        categories.First();
        categories.Next();
        if (categories.Eof()) break;
        categories.Delete();
    }
    categories.First();
    // Answers the confirmation with OK. DeleteClick then removes the last record, and with the
    // table empty all four items are disabled.
    auto seen = tarnis::test::AnswerNextMessageBox(QMessageBox::Ok);
    main.DeleteClick();
    QVERIFY(seen->Seen);
    QCOMPARE(seen->Text, QStringLiteral("Delete record?"));
    QVERIFY(categories.IsEmpty());
    QCOMPARE(enabled(), QStringLiteral("0000"));
}

void TMainWindowTest::printerSetupThenExit() {
    TRaderaSession session;
    TMainForm& main = session.Main();
    QVERIFY(session.Start());
    const auto fileItem = [&main](const QString& Caption) {
        for (QAction* item : main.menuBar()->actions()[0]->menu()->actions())
            if (item->text() == Caption) return item;
        return static_cast<QAction*>(nullptr);
    };
    // The printer setup dialog is rejected as soon as it opens. ClassName confirms it was
    // QPrintDialog, and the window stays shown.
    auto setup = tarnis::test::AnswerNextModal([](QWidget* Dialog) { static_cast<QDialog*>(Dialog)->reject(); });
    fileItem("Config imprimante...")->trigger();
    QVERIFY(setup->Seen);
    QCOMPARE(setup->ClassName, QStringLiteral("QPrintDialog"));
    QVERIFY(main.isVisible());

    // Quitter hides the main window and closes all three tables.
    fileItem("Quitter")->trigger();
    QVERIFY(!main.isVisible());
    tarnis::TMastData& data = session.Program().MastData();
    QVERIFY(!data.RaderaTable.Active());
    QVERIFY(!data.CategoryTable.Active());
    QVERIFY(!data.DevdistTable.Active());
}

RADERA_QTEST_MAIN(TMainWindowTest)
#include "main_window_qtest.moc"
