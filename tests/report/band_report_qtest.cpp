// The band report over the framework's in-memory dataset, read back from the PDF it
// writes: which bands land on which page and where, word wrap cut at the band, and
// nothing at all for an empty dataset.
#include "db/memory_data_set.h"
#include "db/recording_link.h"
#include "platform/db/data_source.h"
#include "platform/report/quick_report.h"
#include "support/modal.h"
#include "support/pdf_text.h"

#include <QFile>
#include <QPdfWriter>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarnis;
using namespace tarnis::test;

namespace {

// A 100 x 100 mm page with 10 mm margins: 80 mm inside. Page 1 holds the title,
// the header, five details and the footer; the others the header, six details and
// the footer.
constexpr double Margin = 10, TitleHeight = 10, HeaderHeight = 10, DetailHeight = 10,
                 FooterHeight = 10, FieldTop = 2;

// Builds the report the page-breaking tests share: Rows generated records behind a title, a column
// header, an ID detail and a right-justified page-number footer, each band 10 mm tall with its
// field 2 mm down. Data is declared before Report, so it is built first and destroyed last while
// Report.DataSet still points at it.
struct TTestReport {
    TMemoryDataSet Data;
    TQuickRep Report;
    QFont Font{QStringLiteral("Arial"), 10};

    explicit TTestReport(int32_t Rows) {
        Data.MakeRows(Rows);
        Data.Open();
        Report.DataSet = &Data;
        Report.PageSize = QPageSize(QSizeF(100, 100), QPageSize::Millimeter);
        Report.Margins = QMarginsF(Margin, Margin, Margin, Margin);
        Report.AddBand(TQRBandType::rbTitle, TitleHeight)
            .AddLabel("TITLE", Font, 0, FieldTop, 80, 6);
        Report.AddBand(TQRBandType::rbColumnHeader, HeaderHeight)
            .AddLabel("HEAD", Font, 0, FieldTop, 40, 6);
        Report.AddBand(TQRBandType::rbDetail, DetailHeight)
            .AddDBText(Data.FieldByName("ID"), Font, 0, FieldTop, 30, 6);
        // The footer field spans 40 to 80 mm and is right-justified, so its text ends at the right
        // margin; the test reads it back as "Page " followed by the page number.
        Report.AddBand(TQRBandType::rbPageFooter, FooterHeight)
            .AddSysData("Page ", Font, 40, FieldTop, 40, 6)
            .Alignment = TQRAlignment::taRightJustify;
    }
};

// pdftotext reports positions in PDF points, so every expected position in millimetres goes
// through this before it is compared.
double Pt(double Mm) {
    return Mm * PointsPerMm;
}

} // namespace

// Every test writes its files into dir_ under names of its own, so one temporary directory serves
// the whole run and goes away with the test object.
class TBandReportTest : public QObject {
    Q_OBJECT

private slots:
    void pageBreaking_data();
    void pageBreaking();
    void printerAndPreviewGetTheSamePages();
    void wordWrapKeepsWholeLinesInsideTheBand_data();
    void wordWrapKeepsWholeLinesInsideTheBand();
    void alignmentAndAnsiText();
    void frameLineUnderTheElement();
    void emptyDataPrintsNothing();
    void bandsThatLeaveNoRoomAreRefused();

private:
    QTemporaryDir dir_;
};

// Counts chosen around the limits of 5 details on page 1 and 6 after: 5 fills page 1, 6 spills one
// record to page 2, 11 fills page 2 and 14 leaves 3 on page 3.
void TBandReportTest::pageBreaking_data() {
    QTest::addColumn<int>("rows");
    QTest::addColumn<QList<int>>("perPage");
    QTest::newRow("one record") << 1 << QList<int>{1};
    QTest::newRow("page 1 full") << 5 << QList<int>{5};
    QTest::newRow("one more") << 6 << QList<int>{5, 1};
    QTest::newRow("page 2 full") << 11 << QList<int>{5, 6};
    QTest::newRow("three pages") << 14 << QList<int>{5, 6, 3};
}

void TBandReportTest::pageBreaking() {
    QFETCH(int, rows);
    QFETCH(QList<int>, perPage);
    TTestReport test(rows);
    // A control on the dataset (a grid of three rows) sees no record go by.
    TDataSource source;
    source.SetDataSet(&test.Data);
    TRecordingLink grid;
    grid.SetBufferCount(3);
    grid.SetDataSource(&source);
    // The cursor is moved rows / 2 records on (seven for 14 rows, none for one), so the check
    // after printing shows the report puts it back where it was.
    test.Data.MoveBy(rows / 2);
    const int32_t before = test.Data.RecNo();
    // Notices from setting up and moving are dropped, so only what the report causes is checked
    // below.
    grid.Notices.clear();

    const QString path = dir_.filePath(QStringLiteral("pages.pdf"));
    QVERIFY(test.Report.WritePdf(path));
    QCOMPARE(test.Data.RecNo(), before);
    QVERIFY(!test.Data.ControlsDisabled());
    // rfind with position 0 matches only at the start, so this fails on any notice that begins
    // with "scrolled".
    for (const std::string& notice : grid.Notices)
        QVERIFY2(notice.rfind("scrolled", 0) != 0, notice.c_str());

    const std::vector<PdfPage> pages = ReadPdfText(path);
    // An empty result from ReadPdfText, as on a failed pdftotext run, fails here as well.
    QCOMPARE(pages.size(), static_cast<size_t>(perPage.size()));
    int id = 1;
    for (size_t p = 0; p < pages.size(); ++p) {
        const std::vector<PdfLine> lines = pages[p].Lines();
        const bool first = p == 0;
        // title (page 1), header, the details, the footer
        QCOMPARE(lines.size(), static_cast<size_t>((first ? 1 : 0) + 1 + perPage[p] + 1));
        size_t l = 0;
        // band is the top of the current band in millimetres from the page top; each line is
        // expected at band + FieldTop within 1.5 pt, so page 2's first detail lands at 10 + 10 + 2
        // = 22 mm.
        double band = Margin;
        if (first) {
            QCOMPARE(lines[l].Text(), QStringLiteral("TITLE"));
            QVERIFY(qAbs(lines[l++].YMin - Pt(band + FieldTop)) < 1.5);
            band += TitleHeight;
        }
        QCOMPARE(lines[l].Text(), QStringLiteral("HEAD"));
        QVERIFY(qAbs(lines[l++].YMin - Pt(band + FieldTop)) < 1.5);
        band += HeaderHeight;
        // id carries on across pages, so with 14 rows page 2 starts at 6 and page 3 at 12.
        for (int d = 0; d < perPage[p]; ++d, ++l, ++id, band += DetailHeight) {
            QCOMPARE(lines[l].Text(), QString::number(id));
            QVERIFY2(qAbs(lines[l].YMin - Pt(band + FieldTop)) < 1.5,
                     qPrintable(QStringLiteral("detail %1 at %2 pt").arg(id).arg(lines[l].YMin)));
        }
        QCOMPARE(lines[l].Text(), QStringLiteral("Page %1").arg(p + 1));
        // The footer sits at the page bottom whatever the detail count: its band starts at 100 -
        // 10 - 10 = 80 mm and its text at 82 mm.
        QVERIFY(qAbs(lines[l].YMin - Pt(100 - Margin - FooterHeight + FieldTop)) < 1.5);
    }
    // Every record came out exactly once, in order.
    QCOMPARE(id, rows + 1);
}

void TBandReportTest::printerAndPreviewGetTheSamePages() {
    // 14 rows give three pages: records 1 to 5, 6 to 11 and 12 to 14.
    TTestReport test(14);
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    const QString path = dir_.filePath(QStringLiteral("printed.pdf"));
    printer.setOutputFileName(path);
    QCOMPARE(test.Report.Print(printer), 3);
    const std::vector<PdfPage> pages = ReadPdfText(path);
    QCOMPARE(pages.size(), size_t{3});
    // The header comes first on page 3, so the line after it is that page's first detail, record
    // 12.
    QCOMPARE(pages[2].Lines()[1].Text(), QStringLiteral("12"));
    // The width, 100 mm in points, shows the report's page size reached the printer.
    QVERIFY(qAbs(pages[0].Width - Pt(100)) < 1);

    // Stays -1 unless the dialog holds a QPrintPreviewWidget, so a missing widget fails the
    // comparison below.
    int previewPages = -1;
    // Set up before Preview, which blocks in the dialog's event loop until this answer closes it.
    auto seen = AnswerNextModal([&previewPages](QWidget* Window) {
        if (auto* preview = Window->findChild<QPrintPreviewWidget*>())
            previewPages = preview->pageCount();
        Window->close();
    });
    QVERIFY(test.Report.Preview(nullptr));
    QVERIFY(seen->Seen);
    QCOMPARE(seen->ClassName, QStringLiteral("QPrintPreviewDialog"));
    QCOMPARE(previewPages, 3);
}

void TBandReportTest::wordWrapKeepsWholeLinesInsideTheBand_data() {
    QTest::addColumn<bool>("wrap");
    QTest::addColumn<double>("elementHeight");
    QTest::addColumn<QStringList>("lines");
    // 10 point lines are about 4 mm apart; the band is 10 mm, the field starts 2 mm
    // down: two lines fit in the band, one in a 5 mm element.
    QTest::newRow("wrapped, cut at the band")
        << true << 20.0 << QStringList{QStringLiteral("alpha"), QStringLiteral("beta")};
    // A 5 mm element holds only one 4 mm line, so here the cut falls at the element before the
    // band.
    QTest::newRow("wrapped, cut at the element")
        << true << 5.0 << QStringList{QStringLiteral("alpha")};
    // Without wrap the whole value is expected on one line, though it is wider than the 15 mm
    // element.
    QTest::newRow("one line") << false << 8.0 << QStringList{QStringLiteral("alpha beta gamma")};
}

// No margins are set, so the detail band starts at the page top and the second record's band at 10
// mm.
void TBandReportTest::wordWrapKeepsWholeLinesInsideTheBand() {
    QFETCH(bool, wrap);
    QFETCH(double, elementHeight);
    QFETCH(QStringList, lines);
    TMemoryDataSet data;
    data.Rows = {{1, "alpha beta gamma"}, {2, "x"}};
    data.Open();
    TQuickRep report;
    report.DataSet = &data;
    report.PageSize = QPageSize(QSizeF(100, 100), QPageSize::Millimeter);
    const QFont font(QStringLiteral("Arial"), 10);
    TQRBand& detail = report.AddBand(TQRBandType::rbDetail, DetailHeight);
    // "alpha" fits 15 mm, "alpha beta" does not.
    detail.AddDBText(data.FieldByName("NAME"), font, 5, FieldTop, 15, elementHeight).WordWrap =
        wrap;

    const QString path = dir_.filePath(QStringLiteral("wrap.pdf"));
    QVERIFY(report.WritePdf(path));
    const std::vector<PdfPage> pages = ReadPdfText(path);
    QCOMPARE(pages.size(), size_t{1});
    const std::vector<PdfLine> found = pages[0].Lines();
    QCOMPARE(found.size(), static_cast<size_t>(lines.size() + 1));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QCOMPARE(found[i].Text(), lines[i]);
        QVERIFY(qAbs(found[i].Words.front().XMin - Pt(5)) < 1);
        // Every kept line starts above the band's bottom edge at 10 mm.
        QVERIFY(found[i].YMin < Pt(DetailHeight));
    }
    // The next record's band starts below, whatever the first one held.
    QCOMPARE(found.back().Text(), QStringLiteral("x"));
    QVERIFY(qAbs(found.back().YMin - Pt(DetailHeight + FieldTop)) < 1.5);
}

// The first label is a narrow string with one byte above 127, expected back as é. Each label spans
// 10 to 70 mm: left text starts at 10 mm, centred text centres at 40 mm, right-justified text ends
// at 70 mm.
void TBandReportTest::alignmentAndAnsiText() {
    TMemoryDataSet data;
    data.MakeRows(1);
    data.Open();
    TQuickRep report;
    report.DataSet = &data;
    report.PageSize = QPageSize(QSizeF(100, 100), QPageSize::Millimeter);
    const QFont font(QStringLiteral("Arial"), 10);
    TQRBand& band = report.AddBand(TQRBandType::rbDetail, 30);
    band.AddLabel("Cat\xe9gorie", font, 10, 0, 60, 6);
    band.AddLabel("centre", font, 10, 8, 60, 6).Alignment = TQRAlignment::taCenter;
    band.AddLabel("droite", font, 10, 16, 60, 6).Alignment = TQRAlignment::taRightJustify;

    const QString path = dir_.filePath(QStringLiteral("align.pdf"));
    QVERIFY(report.WritePdf(path));
    const std::vector<PdfPage> pages = ReadPdfText(path);
    QCOMPARE(pages.size(), size_t{1});
    const std::vector<PdfLine> lines = pages[0].Lines();
    QCOMPARE(lines.size(), size_t{3});
    QCOMPARE(lines[0].Text(), QStringLiteral("Catégorie"));
    QVERIFY(qAbs(lines[0].Words[0].XMin - Pt(10)) < 1);
    const PdfWord& centred = lines[1].Words[0];
    QCOMPARE(centred.Text, QStringLiteral("centre"));
    QVERIFY(qAbs((centred.XMin + centred.XMax) / 2 - Pt(40)) < 1);
    const PdfWord& right = lines[2].Words[0];
    QCOMPARE(right.Text, QStringLiteral("droite"));
    QVERIFY(qAbs(right.XMax - Pt(70)) < 1);
}

// Label a spans 10 to 50 mm across and 0 to 6 mm down with a bottom frame; label b, 10 to 16 mm
// down, has none.
void TBandReportTest::frameLineUnderTheElement() {
    TMemoryDataSet data;
    data.MakeRows(1);
    data.Open();
    TQuickRep report;
    report.DataSet = &data;
    report.PageSize = QPageSize(QSizeF(100, 100), QPageSize::Millimeter);
    const QFont font(QStringLiteral("Arial"), 10);
    TQRBand& band = report.AddBand(TQRBandType::rbDetail, 30);
    band.AddLabel("a", font, 10, 0, 40, 6).FrameBottom = true;
    band.AddLabel("b", font, 10, 10, 40, 6);

    const QString path = dir_.filePath(QStringLiteral("frame.pdf"));
    QVERIFY(report.WritePdf(path));
    // Rendered at 254 dpi: ten pixels a millimetre.
    QProcess render;
    render.start(QStringLiteral("pdftoppm"),
                 {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("254"),
                  QStringLiteral("-singlefile"), path, dir_.filePath(QStringLiteral("frame"))});
    QVERIFY(render.waitForFinished(30000) && render.exitCode() == 0);
    const QImage page(dir_.filePath(QStringLiteral("frame.png")));
    // A 100 mm page at ten pixels a millimetre is 1000 pixels square, so pixel (x, y) is (x / 10,
    // y / 10) mm.
    QVERIFY(qAbs(page.width() - 1000) <= 2 && qAbs(page.height() - 1000) <= 2);
    auto dark = [&page](int X, int Y) { return qGray(page.pixel(X, Y)) < 128; };
    // Under the first label from its left to its right edge, at 6 mm; not beyond,
    // and not under the second label (16 mm).
    for (int x : {105, 300, 495})
        QVERIFY2(dark(x, 60), qPrintable(QString::number(x)));
    // Rows 56 and 64 lie 0.4 mm either side of the 6 mm line, so the line must be thin; column 520
    // is 2 mm past the label's right edge.
    QVERIFY(!dark(520, 60) && !dark(300, 56) && !dark(300, 64));
    // Row 160 is 16 mm, the bottom of label b, which has no frame.
    QVERIFY(!dark(300, 160));
}

// An empty dataset yields no output anywhere: no PDF file, zero pages on a given device and no
// preview window.
void TBandReportTest::emptyDataPrintsNothing() {
    TTestReport test(0);
    const QString path = dir_.filePath(QStringLiteral("empty.pdf"));
    QVERIFY(!test.Report.WritePdf(path));
    QVERIFY(!QFile::exists(path));

    QPdfWriter writer(dir_.filePath(QStringLiteral("device.pdf")));
    QCOMPARE(test.Report.Render(writer), 0);

    // The watch runs 300 ms and the wait outlasts it, so any dialog opened in that time is
    // recorded before Seen is checked.
    auto seen = AnswerNextModal([](QWidget* Window) { Window->close(); }, 300);
    QVERIFY(!test.Report.Preview(nullptr));
    QTest::qWait(400);
    QVERIFY(!seen->Seen);

    // A closed dataset is refused the same way as an empty one.
    test.Data.Close();
    QVERIFY(!test.Report.WritePdf(path));
    QVERIFY(!QFile::exists(path));
}

// With no margins the 50 mm header and 31 mm footer leave 19 mm, less than the 20 mm detail, so no
// page could hold a record.
void TBandReportTest::bandsThatLeaveNoRoomAreRefused() {
    TMemoryDataSet data;
    data.MakeRows(3);
    data.Open();
    TQuickRep report;
    report.DataSet = &data;
    report.PageSize = QPageSize(QSizeF(100, 100), QPageSize::Millimeter);
    report.AddBand(TQRBandType::rbColumnHeader, 50);
    report.AddBand(TQRBandType::rbDetail, 20);
    report.AddBand(TQRBandType::rbPageFooter, 31);
    const QString path = dir_.filePath(QStringLiteral("nofit.pdf"));
    QVERIFY_THROWS_EXCEPTION(EReportError, report.WritePdf(path));
    // Even though WritePdf ended by throwing, no partial file is left and the dataset's controls
    // are enabled again.
    QVERIFY(!QFile::exists(path));
    QVERIFY(!data.ControlsDisabled());
}

QTEST_MAIN(TBandReportTest)
#include "band_report_qtest.moc"
