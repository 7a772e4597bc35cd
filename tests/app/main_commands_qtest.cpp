// The main window's commands that go through the find, sort and filter dialogs and
// the about box: each runs on the current view and the window follows the result.
#include "app/about_dialog.h"
#include "app/data_module.h"
#include "app/filter_form.h"
#include "app/find_dialog.h"
#include "app/sort_dialog.h"
#include "platform/ui/ansi_text.h"
#include "radera_session.h"
#include "support/modal.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

using radera::test::TRaderaSession;
using tarnis::test::AnswerNextModal;

class TMainCommandsTest : public QObject {
    Q_OBJECT
private slots:
    void filterShowsInTheTitleAndStatusBars();
    void findAndSortRunOnTheCurrentView();
    void aboutBoxShowsAndCloses();
};

// A condition typed into the filter form: "(Filtre Appliqué)" in the title bar and
// "Filtre Appliqué" in the status bar while the shown table is filtered; the count
// stays the table's record count; another view hides both; clearing removes them.
void TMainCommandsTest::filterShowsInTheTitleAndStatusBars() {
    TRaderaSession session;
    QVERIFY(session.Start());
    TMainForm& main = session.Main();
    tarnis::TMastData& data = session.Program().MastData();
    const QString items = main.StatusPanels[1]->text();

    const auto typeCondition = [](const QString& Condition) {
        return AnswerNextModal([Condition](QWidget* modal) {
            auto* form = qobject_cast<TFilterForm*>(modal);
            if (form == nullptr) return;
            form->ConditionMemo->setPlainText(Condition);
            form->OkButton->click();
        });
    };
    auto seen = typeCondition(QStringLiteral("ANALOG = .T."));
    main.FilterClick();
    QVERIFY(seen->Seen);
    QVERIFY(data.RaderaTable.Filtered());
    QCOMPARE(main.FilterPanel->width(), 100);
    QCOMPARE(main.FilterPanel->text(), QStringLiteral("(Filtre Appliqué)"));
    QVERIFY(main.StatusPanels[0]->isVisible());
    QCOMPARE(main.StatusPanels[0]->text(), QStringLiteral("Filtre Appliqué"));
    QCOMPARE(main.StatusPanels[1]->text(), items);
    // Every row the grid shows passes the condition.
    data.RaderaTable.First();
    while (!data.RaderaTable.Eof()) {
        QVERIFY(data.RaderaTableANALOG->AsBoolean());
        data.RaderaTable.Next();
    }

    main.ShowView(2);
    QCOMPARE(main.FilterPanel->width(), 1);
    QVERIFY(!main.StatusPanels[0]->isVisible());
    main.ShowView(1);
    QCOMPARE(main.FilterPanel->width(), 100);

    seen = typeCondition(QString());
    main.FilterClick();
    QVERIFY(seen->Seen);
    QVERIFY(!data.RaderaTable.Filtered());
    QCOMPARE(main.FilterPanel->width(), 1);
    QVERIFY(!main.StatusPanels[0]->isVisible());
}

void TMainCommandsTest::findAndSortRunOnTheCurrentView() {
    TRaderaSession session;
    QVERIFY(session.Start());
    TMainForm& main = session.Main();
    tarnis::TMastData& data = session.Program().MastData();

    // Find in the categories view offers only its field and finds there.
    main.ShowView(2);
    QStringList offered;
    auto seen = AnswerNextModal([&offered](QWidget* modal) {
        auto* dialog = qobject_cast<TFindDialog*>(modal);
        if (dialog == nullptr) return;
        for (int i = 0; i < dialog->SearchByComboBox->count(); ++i)
            offered << dialog->SearchByComboBox->itemText(i);
        dialog->SearchForEdit->setText(QStringLiteral("Strat"));
        dialog->OkButton->click();
    });
    main.FindClick();
    QVERIFY(seen->Seen);
    QCOMPARE(offered, QStringList{QStringLiteral("Catégorie")});
    QCOMPARE(tarnis::FromAnsi(data.CategoryTableCATEGORY->AsString()).trimmed(),
             QStringLiteral("Stratégie"));

    // Sort in the catalogue view: the dialog preselects Title; choosing Category
    // reorders and the status bar says so.
    main.ShowView(1);
    QString preselected;
    seen = AnswerNextModal([&preselected](QWidget* modal) {
        auto* dialog = qobject_cast<TSortDialog*>(modal);
        if (dialog == nullptr) return;
        preselected = dialog->SortByComboBox->currentText();
        dialog->SortByComboBox->setCurrentIndex(1);
        dialog->OkButton->click();
    });
    main.SortClick();
    QVERIFY(seen->Seen);
    QCOMPARE(preselected, QStringLiteral("Title"));
    QCOMPARE(QString::fromStdString(data.RaderaTable.IndexName()), QStringLiteral("CATEGORY"));
    QCOMPARE(main.StatusPanels[2]->text(), QStringLiteral("Ordered By Category"));
}

void TMainCommandsTest::aboutBoxShowsAndCloses() {
    TRaderaSession session;
    QVERIFY(session.Start());
    QString title;
    auto seen = AnswerNextModal([&title](QWidget* modal) {
        auto* box = qobject_cast<TAboutDialog*>(modal);
        if (box == nullptr) return;
        title = box->windowTitle();
        box->accept();
    });
    session.Main().AboutClick();
    QVERIFY(seen->Seen);
    QCOMPARE(title, QStringLiteral("A propos de"));
}

RADERA_QTEST_MAIN(TMainCommandsTest)
#include "main_commands_qtest.moc"
