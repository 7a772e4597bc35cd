// The about box: its texts, size and fonts, the link through the OpenUrl hook, and
// "Ok" closing it.
#include "app/about_dialog.h"

#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

// Qt Test runs initTestCase first, then the other slots in declaration order. Each slot builds its
// own TAboutDialog, so no state carries over from one test to the next.
class TAboutDialogTest : public QObject {
    Q_OBJECT

private slots:
    // The display name is set before any dialog is built. ProductName's text is then expected to
    // equal this same string.
    void initTestCase() { QApplication::setApplicationDisplayName(QStringLiteral("VYX Catalog")); }
    void showsTheProgramsFacts();
    void linkOpensTheTranslatorsPage();
    void okClosesTheBox();
};

// Fixed properties are checked on the unshown box. The layout checks come after show(), so they
// see the geometry of the visible window.
void TAboutDialogTest::showsTheProgramsFacts() {
    TAboutDialog box;
    QCOMPARE(box.windowTitle(), QStringLiteral("A propos de"));
    QCOMPARE(box.size(), QSize(232, 251));
    QCOMPARE(box.font().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(box.font().pointSize(), 8);
    QCOMPARE(box.ProductName->text(), QStringLiteral("VYX Catalog"));
    QCOMPARE(box.ProductName->font().pointSize(), 16);
    QVERIFY(box.ProductName->font().bold());
    QCOMPARE(box.ProductName->geometry().left(), 0);
    QCOMPARE(box.ProductName->width(), 232);
    QVERIFY(box.ProductName->alignment() & Qt::AlignHCenter);
    QCOMPARE(box.Version->text(), QStringLiteral("Version 1.0.1.0"));
    QCOMPARE(box.ProgramIcon->pixmap().size(), QSize(46, 48));
    QVERIFY(!box.Copyright->text().isEmpty() && !box.Comments->text().isEmpty());
    QCOMPARE(box.WebLink->text(), TAboutDialog::TranslatorUrl.toString());
    QVERIFY(box.WebLink->font().underline());
    QCOMPARE(box.WebLink->palette().color(QPalette::WindowText), QColor(Qt::blue));
    QCOMPARE(box.WebLink->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(box.OKButton->text(), QStringLiteral("Ok"));
    QVERIFY(box.OKButton->isDefault());

    // Every element lies inside the client area, top to bottom in this order.
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    // This starts at 0, so the first element only needs a non-negative top. After that, each
    // element's top must not lie above the previous element's bottom() row.
    int previousBottom = 0;
    for (QWidget* element :
         {static_cast<QWidget*>(box.ProductName), static_cast<QWidget*>(box.Version),
          static_cast<QWidget*>(box.ProgramIcon), static_cast<QWidget*>(box.Copyright),
          static_cast<QWidget*>(box.Comments), static_cast<QWidget*>(box.WebLink),
          static_cast<QWidget*>(box.OKButton)}) {
        QVERIFY(box.rect().contains(element->geometry()));
        QVERIFY(element->geometry().top() >= previousBottom);
        previousBottom = element->geometry().bottom();
        // Only text labels are measured. ProgramIcon carries a pixmap and is skipped. Each text
        // must fit its label's width in that label's own font, and a failure prints the offending
        // text.
        if (auto* label = qobject_cast<QLabel*>(element); label && label->pixmap().isNull())
            QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->width(),
                     qPrintable(label->text()));
    }
}

// Clicks on other widgets and right clicks on the link must not reach the hook. Only a left click
// on WebLink does, exactly once, and it passes TranslatorUrl.
void TAboutDialogTest::linkOpensTheTranslatorsPage() {
    TAboutDialog box;
    std::vector<QUrl> opened;
    // The hook is replaced by one that only records each URL it receives. The test can then count
    // the calls and inspect their arguments.
    box.OpenUrl = [&opened](const QUrl& Url) { opened.push_back(Url); };
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QTest::mouseClick(box.Version, Qt::LeftButton);
    QVERIFY(opened.empty());
    QTest::mouseClick(box.WebLink, Qt::RightButton);
    QVERIFY(opened.empty());
    QTest::mouseClick(box.WebLink, Qt::LeftButton);
    QCOMPARE(opened.size(), size_t{1});
    QCOMPARE(opened[0], TAboutDialog::TranslatorUrl);
    QVERIFY(opened[0].isValid() && opened[0].scheme() == QLatin1String("https"));
}

void TAboutDialogTest::okClosesTheBox() {
    TAboutDialog box;
    // Pressed with the mouse, and with Enter as the default button.
    for (bool byKey : {false, true}) {
        // exec() blocks in its own event loop. The click or key press is therefore queued 50 ms
        // ahead on a timer owned by the box, and fires inside that loop.
        QTimer::singleShot(50, &box, [&box, byKey] {
            if (byKey)
                QTest::keyClick(&box, Qt::Key_Return);
            else
                QTest::mouseClick(box.OKButton, Qt::LeftButton);
        });
        // The same box is reused on the second pass. It must open again after the first accept
        // closed it, and Enter must reach the default OK button.
        QCOMPARE(box.exec(), static_cast<int>(QDialog::Accepted));
        QVERIFY(!box.isVisible());
    }
}

QTEST_MAIN(TAboutDialogTest)
#include "report_about_qtest.moc"
