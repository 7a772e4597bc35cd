// Packing and reindexing from the Outils menu, and a start-up whose catalogue
// table is missing.
#include "app/data_module.h"
#include "radera_session.h"
#include "support/modal.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QtTest>

using radera::test::TRaderaSession;
using tarnis::test::AnswerNextMessageBox;

namespace {

// Looks for the Outils entry of the menu bar and returns the first of its items whose text equals
// Caption exactly, accelerator ampersand included, so "&Pac de fichiers" matches but "Pac de
// fichiers" does not; nullptr when either is absent.
QAction* ToolsItem(TMainForm& Main, const QString& Caption) {
    for (QAction* menu : Main.menuBar()->actions())
        if (menu->text() == QStringLiteral("Outils"))
            for (QAction* item : menu->menu()->actions())
                if (item->text() == Caption) return item;
    return nullptr;
}

// The catalogue comes first, since the item count check reads index 0; the final loop pairs each
// index here with the counts taken for the same file.
const QStringList Tables = {"RADERA.DBF", "CATEGORY.DBF", "DEVDIST.DBF"};

} // namespace

class TMaintenanceTest : public QObject {
    Q_OBJECT
private slots:
    void maintenanceAsksThenTells_data();
    void maintenanceAsksThenTells();
    void missingCatalogueIsReportedOnce();
};

// Each row gives the menu caption, the exact text of the question, the exact text of the
// completion message, and whether the question is answered Yes; the completion text is only
// compared when confirming, so the refused rows leave it empty.
void TMaintenanceTest::maintenanceAsksThenTells_data() {
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("done");
    QTest::addColumn<bool>("confirm");
    const QString pack =
        "Packing will permenantly remove deleted records and reclaim space used by them. Do you "
        "wish to continue?";
    const QString reindex =
        "Reindexing will recreate corrupt index files. Do you wish to continue?";
    QTest::newRow("pack") << "&Pac de fichiers" << pack << "Packing successfully completed."
                          << true;
    QTest::newRow("pack refused") << "&Pac de fichiers" << pack << "" << false;
    QTest::newRow("reindex") << "&Reindexe fichiers" << reindex
                             << "Reindexing successfully completed." << true;
    QTest::newRow("reindex refused") << "&Reindexe fichiers" << reindex << "" << false;
}

void TMaintenanceTest::maintenanceAsksThenTells() {
    QFETCH(QString, item);
    QFETCH(QString, question);
    QFETCH(QString, done);
    QFETCH(bool, confirm);
    // Only the pack caption contains Pac, so the reindex rows take the branches where deleted
    // records survive.
    const bool packing = item.contains("Pac");
    TRaderaSession session;
    TMainForm& main = session.Main();
    // Counted before Start because the tool reads the files only while the program has them
    // closed; live holds the records not marked deleted, all holds every record.
    QVector<qsizetype> live, all;
    for (const QString& table : Tables) {
        live << session.Tarnis({"list", table, "--json"}).Lines.size();
        all << session.Tarnis({"list", table, "--deleted", "--json"}).Lines.size();
    }
    QVERIFY(session.Start());
    // One more deleted record in each table.
    tarnis::TMastData& data = session.Program().MastData();
    // Marking the first record deleted leaves each table's total unchanged and its live count one
    // lower, so packing has something to remove and reindexing must keep it.
    for (tarnis::TTarnisDataSet* table :
         {&data.RaderaTable, &data.CategoryTable, &data.DevdistTable}) {
        table->First();
        table->Delete();
    }
    QAction* command = ToolsItem(main, item);
    QVERIFY(command != nullptr);

    std::shared_ptr<tarnis::test::ModalAnswer> told;
    // The answer to the completion message is armed inside the handler, before Yes is clicked,
    // since that message follows from the click; when refusing, no second box is expected and none
    // is armed. A modal that is not a message box is left unanswered.
    auto asked = tarnis::test::AnswerNextModal([&](QWidget* Modal) {
        if (confirm) told = AnswerNextMessageBox(QMessageBox::Ok);
        auto* box = qobject_cast<QMessageBox*>(Modal);
        if (box != nullptr) box->button(confirm ? QMessageBox::Yes : QMessageBox::No)->click();
    });
    command->trigger();
    QVERIFY(asked->Seen);
    QCOMPARE(asked->Text, question);
    if (confirm) {
        QVERIFY(told && told->Seen);
        QCOMPARE(told->Text, done);
    }
    // After packing the item count is the records left, and the grid shows them.
    const qsizetype catalogue = packing && confirm ? live[0] - 1 : all[0];
    QCOMPARE(main.StatusPanels[1]->text(), QStringLiteral("%1 Items").arg(catalogue));
    // After a confirmed command the catalogue table is expected back at its start.
    if (confirm) QVERIFY(data.RaderaTable.Bof());
    // Closing the window closes the tables, which the tool runs below need.
    session.Stop();

    // Every file must pass the tool's check; the live count is one lower in every row, while the
    // count with deleted records drops to the live count only after a confirmed pack.
    for (int table = 0; table < Tables.size(); ++table) {
        const auto check = session.Tarnis({"check", Tables[table]});
        QVERIFY2(check.Status == 0, qPrintable(check.Lines.join('\n')));
        QCOMPARE(session.Tarnis({"list", Tables[table], "--json"}).Lines.size(), live[table] - 1);
        QCOMPARE(session.Tarnis({"list", Tables[table], "--deleted", "--json"}).Lines.size(),
                 packing && confirm ? live[table] - 1 : all[table]);
    }
}

// The catalogue file is removed before the window is first shown, which is when the tables are
// opened.
void TMaintenanceTest::missingCatalogueIsReportedOnce() {
    TRaderaSession session;
    TMainForm& main = session.Main();
    QVERIFY(QFile::remove(session.Path("RADERA.DBF")));
    auto error = AnswerNextMessageBox(QMessageBox::Ok);
    main.show();
    QTRY_VERIFY(error->Seen);
    QCOMPARE(error->Text, QStringLiteral("Cannot find file RADERA.DBF"));
    // The wait of 1200 outlasts the 1000 given to this second answer, so an error shown a second
    // time would be seen; none must come.
    auto again = AnswerNextMessageBox(QMessageBox::Ok, 1000);
    QTest::qWait(1200);
    QVERIFY(!again->Seen);

    tarnis::TMastData& data = session.Program().MastData();
    QVERIFY(!data.RaderaTable.Active());
    QVERIFY(!data.CategoryTable.Active());
    QVERIFY(!data.DevdistTable.Active());
    // With no table open the window stays on view 0 and counts no items.
    QCOMPARE(main.CurrentView(), 0);
    QCOMPARE(main.StatusPanels[1]->text(), QStringLiteral("0 Items"));
    QVERIFY(main.isVisible());
    // The commands find no table: the window stays as it is.
    main.NewClick();
    main.DeleteClick();
    QCOMPARE(main.CurrentView(), 0);
}

RADERA_QTEST_MAIN(TMaintenanceTest)
#include "maintenance_qtest.moc"
