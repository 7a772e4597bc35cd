// The catalogue list report on copies of data/, read back from its PDF: the title on
// page 1, the column headers and "Page N" on every page, one line per visible
// record in the table's order with the five fields in their columns.
#include "app/data_module.h"
#include "app/pdf_export.h"
#include "app/vyx_list_report.h"
#include "platform/code_page.h"
#include "support/modal.h"
#include "support/pdf_text.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProcess>
#include <QProgressDialog>
#include <QtTest>

#include <filesystem>
#include <memory>
#include <vector>

using namespace tarnis;
using namespace tarnis::test;

namespace {

// The report's layout in millimetres, as the printed page must show it.
constexpr double Margin = 12.7;
// These are band heights in millimetres. CheckReport counts the title band on page 1 only, the
// header band on every page, and the footer band at each page's bottom.
constexpr double TitleBand = 10.6, HeaderBand = 5.8, DetailBand = 4.8, FooterBand = 10.6;
constexpr double PageHeight = 297;

// Positions are in millimetres from the left margin. Distributeur's field starts 0.3 mm left of
// its header and is 0.5 mm wider. The other columns' headers and fields coincide.
struct TColumn {
    const char* Header;
    double HeaderLeft, HeaderWidth;
    double FieldLeft, FieldWidth;
};
// The columns are listed in print order. Index c here matches index c of a TRow and of the fields
// array in VisibleRows.
const TColumn Columns[5] = {
    {"Titre", 0.3, 63.5, 0.3, 63.5},
    {"Categorie", 66.7, 45.8, 66.7, 45.8},
    {"Distributeur", 114.6, 36.0, 114.3, 36.5},
    {"Joueurs", 152.7, 10.8, 152.7, 10.8},
    {"Mem. Blocks", 165.4, 19.3, 165.4, 19.3},
};

// Converts an offset measured from the left margin into points from the page's left edge. For
// example, HeaderLeft 66.7 becomes (12.7 + 66.7) = 79.4 mm times PointsPerMm.
double X(double BandMm) {
    return (Margin + BandMm) * PointsPerMm;
}
// Converts millimetres measured from the page edge into points, with no margin added. Y is also
// used for horizontal values: Y(105) is the page's centre line and Y(210) its width.
double Y(double PageMm) {
    return PageMm * PointsPerMm;
}

using TRow = std::vector<QString>; // the five printed fields

// data/ copied into a temporary directory that is the working directory meanwhile.
class TWorkingCopy {
public:
    // previous_ is captured in the initialiser, before the working directory changes. dir_ is
    // declared first and so already exists when the files are copied.
    TWorkingCopy() : previous_(QDir::currentPath()) {
        for (const auto& entry :
             std::filesystem::directory_iterator(std::string(TARNIS_SOURCE_DIR) + "/data"))
            std::filesystem::copy_file(entry.path(), dir_.File(entry.path().filename().string()));
        // From here on, anything that opens tables by relative name finds these copies rather than
        // the originals.
        QDir::setCurrent(QString::fromStdString(dir_.Path()));
    }
    // The body runs before the members are destroyed. The old working directory is therefore
    // restored while the temporary directory still exists.
    ~TWorkingCopy() { QDir::setCurrent(previous_); }
    QString File(const char* Name) const { return QString::fromStdString(dir_.File(Name)); }

private:
    TempDir dir_;
    QString previous_;
};

// Success requires a normal exit with code 0 within 30 seconds. A timeout, a crash or any nonzero
// code all count as failure.
bool RunTool(const QStringList& Arguments) {
    QProcess tool;
    tool.start(QStringLiteral(TARNIS_TOOL), Arguments);
    return tool.waitForFinished(30000) && tool.exitStatus() == QProcess::NormalExit &&
           tool.exitCode() == 0;
}

// The visible records of the catalogue in its current order, walked here with the
// dataset's own navigation.
std::vector<TRow> VisibleRows(TMastData& Data) {
    // The walk moves the dataset's cursor and leaves it at Eof. Callers that need a particular
    // position must set it afterwards.
    std::vector<TRow> rows;
    TStringField* fields[5] = {Data.RaderaTableTITLE, Data.RaderaTableCATEGORY,
                               Data.RaderaTableDISTRIBUTR, Data.RaderaTablePLAYERS,
                               Data.RaderaTableMEMORYBLKS};
    for (Data.RaderaTable.First(); !Data.RaderaTable.Eof(); Data.RaderaTable.Next()) {
        TRow row;
        // Each field is decoded from CP1252 to UTF-8 and then simplified. This trims and collapses
        // whitespace, so padding blanks do not take part in the comparison with the PDF text.
        for (TStringField* field : fields)
            row.push_back(QString::fromStdString(DecodeToUtf8(field->AsString(), TCodePage::CP1252))
                              .simplified());
        rows.push_back(row);
    }
    return rows;
}

// Page 1 holds 50 details below the title and header, the others 53 (A4 less the
// margins is 271.6 mm; less title, header and footer 244.6, less header and footer
// 255.2; a detail is 4.8).
int DetailsOnPage(int Page) {
    // The capacities come from the band heights. Page 1 has 244.6 / 4.8 = 50.96 mm of room, so 50
    // details. Other pages have 255.2 / 4.8 = 53.17, so 53.
    return Page == 1 ? 50 : 53;
}

// Checks every page of the PDF against the rows: returns an empty text or what is
// wrong.
QString CheckReport(const std::vector<PdfPage>& Pages, const std::vector<TRow>& Rows) {
    // next runs across all pages. Details must therefore continue from one page to the next in row
    // order, with none skipped or repeated.
    size_t next = 0;
    for (size_t p = 0; p < Pages.size(); ++p) {
        const int page = static_cast<int>(p) + 1;
        const std::vector<PdfLine> lines = Pages[p].Lines();
        size_t l = 0;
        // top follows the expected top of the current band in millimetres, starting at the top
        // margin.
        double top = Margin;
        if (page == 1) {
            if (lines.empty() || lines[0].Text() != QLatin1String("VYX Catalogue Liste"))
                return QStringLiteral("no title on page 1");
            // The title's horizontal centre is taken from its first word's left edge and its last
            // word's right edge. It must lie within 1.5 pt of the page centre.
            const double centre = (lines[0].Words.front().XMin + lines[0].Words.back().XMax) / 2;
            if (qAbs(centre - Y(105)) > 1.5)
                return QStringLiteral("title not centred: %1").arg(centre);
            ++l;
            top += TitleBand;
        }
        // Guards lines[l] before the header is read. A page holding nothing beyond the title fails
        // here.
        if (l >= lines.size()) return QStringLiteral("page %1 ends early").arg(page);
        for (const TColumn& column : Columns) {
            // Each header is read from its own column's range. The range is widened by 1 pt on the
            // left so that a word starting exactly on the edge is caught.
            const QString text = lines[l].TextBetween(X(column.HeaderLeft) - 1,
                                                      X(column.HeaderLeft + column.HeaderWidth));
            if (text != QLatin1String(column.Header))
                return QStringLiteral("page %1: header %2 reads '%3'")
                    .arg(page)
                    .arg(column.Header, text);
        }
        // Rejects a header line that also carries title text, which would mean the title band was
        // printed on this page.
        if (lines[l].Text().contains(QLatin1String("VYX")))
            return QStringLiteral("title on page %1").arg(page);
        ++l;
        top += HeaderBand;
        // Each page takes its capacity or whatever rows remain. For example, 110 rows split as 50,
        // 53 and 7. Because of this cap, next never exceeds Rows.size(), so the subtraction cannot
        // wrap.
        const size_t details = std::min<size_t>(DetailsOnPage(page), Rows.size() - next);
        for (size_t d = 0; d < details; ++d, ++l, ++next, top += DetailBand) {
            if (l >= lines.size())
                return QStringLiteral("page %1 ends at detail %2").arg(page).arg(d);
            // Each detail's text top must lie 0.4 mm below its band's top, within 1.5 pt. For
            // example, the first detail on page 1 is at 12.7 + 10.6 + 5.8 + 0.4 = 29.5 mm.
            if (qAbs(lines[l].YMin - Y(top + 0.4)) > 1.5)
                return QStringLiteral("page %1, detail %2 at %3 pt")
                    .arg(page)
                    .arg(d)
                    .arg(lines[l].YMin);
            for (size_t c = 0; c < 5; ++c) {
                const TColumn& column = Columns[c];
                const QString text = lines[l].TextBetween(X(column.FieldLeft) - 1,
                                                          X(column.FieldLeft + column.FieldWidth));
                const QString& value = Rows[next][c];
                // A text longer than its width shows its first line only.
                const bool whole = text == value;
                // A cut cell must be a leading part of the value followed by a space, so the cut
                // falls between words. An empty cell passes only when the value is empty too.
                const bool firstLine = !text.isEmpty() && value.startsWith(text + QLatin1Char(' '));
                if (!whole && !firstLine)
                    return QStringLiteral("row %1 column %2: '%3' for '%4'")
                        .arg(next)
                        .arg(c)
                        .arg(text, value);
                if (!text.isEmpty()) {
                    bool atLeft = false;
                    // This searches every word on the line, not just those inside the column's
                    // range. Any word starting within 1 pt of the field's left edge satisfies it.
                    for (const PdfWord& word : lines[l].Words)
                        atLeft |= qAbs(word.XMin - X(column.FieldLeft)) < 1;
                    if (!atLeft)
                        return QStringLiteral("row %1 column %2 does not begin at %3 pt")
                            .arg(next)
                            .arg(c)
                            .arg(X(column.FieldLeft));
                }
            }
        }
        // After the details, exactly one line must remain, and it must be the footer.
        if (l + 1 != lines.size())
            return QStringLiteral("page %1 has %2 lines, %3 expected")
                .arg(page)
                .arg(lines.size())
                .arg(l + 1);
        if (lines[l].Text() != QStringLiteral("Page %1").arg(page))
            return QStringLiteral("page %1 footer reads '%2'").arg(page).arg(lines[l].Text());
        // The page number's right edge must align with the end of the last column, at 165.4 + 19.3
        // = 184.7 mm from the margin. Its top must be at 297 − 12.7 − 10.6 + 6.4 = 280.1 mm.
        const PdfWord& number = lines[l].Words.back();
        if (qAbs(number.XMax - X(165.4 + 19.3)) > 1 ||
            qAbs(lines[l].YMin - Y(PageHeight - Margin - FooterBand + 6.4)) > 1.5)
            return QStringLiteral("page %1 footer at %2, %3")
                .arg(page)
                .arg(number.XMax)
                .arg(lines[l].YMin);
    }
    // Every row must have been placed. A PDF with too few pages fails here.
    if (next != Rows.size())
        return QStringLiteral("%1 of %2 rows printed").arg(next).arg(Rows.size());
    return {};
}

} // namespace

// Each test that touches tables builds its own TWorkingCopy. Deletions, imports and removals made
// by one test never reach another.
class TCatalogueReportTest : public QObject {
    Q_OBJECT

private slots:
    void arialIsDrawnWithLiberationSans();
    void pdfExportPrintsTheCatalogueInTitleOrder();
    void orderAndFilterOfTheTable_data();
    void orderAndFilterOfTheTable();
    void longCatalogueBreaksIntoPages();
    void printGoesToThePrinterWithAProgressWindow();
    void previewShowsThePages();
    void emptyCatalogueWritesNothing();
    void programWritesThePdfWithoutADisplay();
    void missingTablesAndUnwritableFilesAreReported();
};

// Checks that the font lookup resolves the requested 8-point family to the expected installed
// family.
void TCatalogueReportTest::arialIsDrawnWithLiberationSans() {
    QCOMPARE(QFontInfo(QFont(QStringLiteral("Arial"), 8)).family(),
             QStringLiteral("Liberation Sans"));
}

// The export is given only the output path. The rows it must match are read afterwards from the
// same working copy.
void TCatalogueReportTest::pdfExportPrintsTheCatalogueInTitleOrder() {
    TWorkingCopy copy;
    const QString path = copy.File("list.pdf");
    QCOMPARE(WriteCatalogueListPdf(path), static_cast<int>(TPdfExportStatus::Written));

    TMastData data;
    data.Open();
    const std::vector<TRow> rows = VisibleRows(data);
    QVERIFY(rows.size() > 30);
    // The default order compares titles case-insensitively through toUpper(). This pins down the
    // order that the PDF lines must follow.
    for (size_t i = 1; i < rows.size(); ++i)
        QVERIFY(rows[i - 1][0].toUpper() <= rows[i][0].toUpper());
    const std::vector<PdfPage> pages = ReadPdfText(path);
    // A single page also means the sample holds at most 50 rows, page 1's capacity.
    QCOMPARE(pages.size(), size_t{1});
    QVERIFY(qAbs(pages[0].Width - Y(210)) < 1 && qAbs(pages[0].Height - Y(297)) < 1);
    const QString wrong = CheckReport(pages, rows);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

// Each data row gives an index name and a filter expression. An empty filter leaves filtering
// switched off.
void TCatalogueReportTest::orderAndFilterOfTheTable_data() {
    QTest::addColumn<QString>("index");
    QTest::addColumn<QString>("filter");
    QTest::newRow("category order") << QStringLiteral("CATEGORY") << QString();
    QTest::newRow("filtered") << QStringLiteral("TITLE") << QStringLiteral("ANALOG");
    QTest::newRow("filtered, category order")
        << QStringLiteral("CATEGORY") << QStringLiteral("PLAYERS = \"1-2\"");
}

void TCatalogueReportTest::orderAndFilterOfTheTable() {
    QFETCH(QString, index);
    QFETCH(QString, filter);
    TWorkingCopy copy;
    TMastData data;
    data.Open();
    const std::vector<TRow> titleOrder = VisibleRows(data);
    const size_t all = titleOrder.size();
    data.RaderaTable.SetIndexName(index.toStdString());
    if (!filter.isEmpty()) {
        data.RaderaTable.SetFilter(filter.toStdString());
        data.RaderaTable.SetFiltered(true);
    }
    const std::vector<TRow> rows = VisibleRows(data);
    QVERIFY(!rows.empty());
    if (!filter.isEmpty()) QVERIFY(rows.size() < all);
    // Without a filter, the category order must differ from title order. This shows the report
    // follows the table's current order rather than a fixed one.
    if (filter.isEmpty()) QVERIFY(rows != titleOrder);
    // The cursor is placed on the second record and bookmarked. After WritePdf, the cursor must be
    // back on that same record.
    data.RaderaTable.First();
    data.RaderaTable.Next();
    const TBookmark current = data.RaderaTable.GetBookmark();

    TVyxListReportForm report(data);
    const QString path = copy.File("list.pdf");
    QVERIFY(report.WritePdf(path));
    QCOMPARE(data.RaderaTable.CompareBookmarks(data.RaderaTable.GetBookmark(), current), 0);
    // rows was taken before the report ran, in the table's index and filter state. So it is the
    // order the PDF must show.
    const QString wrong = CheckReport(ReadPdfText(path), rows);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

// Appends 80 records through the external tool, pushing the catalogue past two pages.
void TCatalogueReportTest::longCatalogueBreaksIntoPages() {
    TWorkingCopy copy;
    QFile lines(copy.File("more.json"));
    QVERIFY(lines.open(QIODevice::WriteOnly));
    // arg() replaces every %1, so each record uses the same zero-padded number, such as 001. The
    // titles sort after the sample's titles. The distributor contains a non-ASCII letter, which
    // must survive the code-page round trip.
    for (int i = 1; i <= 80; ++i)
        lines.write(QStringLiteral("{\"TITLE\": \"Zz Suite %1\", \"CATEGORY\": \"Action\", "
                                   "\"DISTRIBUTR\": \"Éditeur %1\", \"PLAYERS\": \"1\", "
                                   "\"MEMORYBLKS\": \"%1\"}\n")
                        .arg(i, 3, 10, QLatin1Char('0'))
                        .toUtf8());
    // The file is closed, and so flushed, before the tool reads it.
    lines.close();
    QVERIFY(RunTool({QStringLiteral("import"), copy.File("RADERA.DBF"), copy.File("more.json")}));

    const QString path = copy.File("list.pdf");
    QCOMPARE(WriteCatalogueListPdf(path), static_cast<int>(TPdfExportStatus::Written));
    TMastData data;
    data.Open();
    const std::vector<TRow> rows = VisibleRows(data);
    // More than 106 rows means more than 50 + 53, which forces a third page. Exactly three pages
    // also caps the count at 50 + 53 + 53 = 156.
    QVERIFY(rows.size() > 106);
    const std::vector<PdfPage> pages = ReadPdfText(path);
    QCOMPARE(pages.size(), size_t{3});
    const QString wrong = CheckReport(pages, rows);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

void TCatalogueReportTest::printGoesToThePrinterWithAProgressWindow() {
    TWorkingCopy copy;
    TMastData data;
    data.Open();
    data.RaderaTable.SetIndexName("CATEGORY");
    TVyxListReportForm report(data);
    // A PDF printer with an output file lets CheckReport read back what the print job drew.
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    const QString path = copy.File("printed.pdf");
    printer.setOutputFileName(path);

    bool progressShown = false;
    // The progress window shows while the records are drawn; look at it then.
    auto record = data.RaderaTable.AfterScroll;
    data.RaderaTable.AfterScroll = [&progressShown](TDataSet&) {
        for (QWidget* widget : QApplication::topLevelWidgets())
            progressShown |= qobject_cast<QProgressDialog*>(widget) && widget->isVisible();
    };
    // Here Print returns 1. In the empty-catalogue test it returns 0 and writes no file.
    QCOMPARE(report.Print(printer), 1);
    data.RaderaTable.AfterScroll = record;
    QVERIFY(progressShown);
    const QString wrong = CheckReport(ReadPdfText(path), VisibleRows(data));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

void TCatalogueReportTest::previewShowsThePages() {
    TWorkingCopy copy;
    TMastData data;
    data.Open();
    TVyxListReportForm report(data);
    int pages = -1;
    // The callback handles the next modal window. It records the preview widget's page count and
    // closes the window so that Preview returns. pages stays −1 if the window holds no preview
    // widget.
    auto seen = AnswerNextModal([&pages](QWidget* Window) {
        if (auto* preview = Window->findChild<QPrintPreviewWidget*>()) pages = preview->pageCount();
        Window->close();
    });
    QVERIFY(report.Preview(nullptr));
    QVERIFY(seen->Seen);
    QCOMPARE(pages, 1);
}

void TCatalogueReportTest::emptyCatalogueWritesNothing() {
    TWorkingCopy copy;
    // Every record is deleted under the filter .T., and the table is then packed. The export must
    // report Empty and create no file.
    QVERIFY(RunTool({QStringLiteral("delete"), copy.File("RADERA.DBF"), QStringLiteral("--filter"),
                     QStringLiteral(".T.")}));
    QVERIFY(RunTool({QStringLiteral("pack"), copy.File("RADERA.DBF")}));
    const QString path = copy.File("list.pdf");
    QCOMPARE(WriteCatalogueListPdf(path), static_cast<int>(TPdfExportStatus::Empty));
    QVERIFY(!QFile::exists(path));

    // A filter that hides every record is as empty.
    TWorkingCopy full;
    TMastData data;
    data.Open();
    data.RaderaTable.SetFilter("TITLE = \"none such\"");
    data.RaderaTable.SetFiltered(true);
    TVyxListReportForm report(data);
    // Once the filter hides every record, WritePdf, Print and Preview all refuse, and neither
    // output file appears.
    QVERIFY(!report.WritePdf(full.File("list.pdf")));
    QVERIFY(!QFile::exists(full.File("list.pdf")));
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(full.File("printed.pdf"));
    QCOMPARE(report.Print(printer), 0);
    QVERIFY(!QFile::exists(full.File("printed.pdf")));
    QVERIFY(!report.Preview(nullptr));
}

// `radera --pdf FILE` as a script runs it: no display, the tables of the working
// directory; exit status 2 and no file once the catalogue is empty.
void TCatalogueReportTest::programWritesThePdfWithoutADisplay() {
    TWorkingCopy copy;
    // The display variables are removed so the program starts as a headless script would. The
    // result is its exit code, or −1 if it crashed. stderr is handed back through Errors.
    const auto runProgram = [](const QString& File, QString& Errors) {
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        program.setProcessEnvironment(environment);
        program.setWorkingDirectory(QDir::currentPath());
        program.start(QStringLiteral(RADERA_PROGRAM), {QStringLiteral("--pdf"), File});
        program.waitForFinished(60000);
        Errors = QString::fromLocal8Bit(program.readAllStandardError());
        return program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    };
    QString errors;
    const QString path = copy.File("list.pdf");
    // The program's exit code is compared with the status values of WriteCatalogueListPdf.
    QCOMPARE(runProgram(path, errors), static_cast<int>(TPdfExportStatus::Written));
    std::vector<TRow> rows;
    {
        // data lives in its own scope, so it is destroyed before the tool rewrites the table
        // below.
        TMastData data;
        data.Open();
        rows = VisibleRows(data);
    }
    const QString wrong = CheckReport(ReadPdfText(path), rows);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));

    QVERIFY(RunTool({QStringLiteral("delete"), copy.File("RADERA.DBF"), QStringLiteral("--filter"),
                     QStringLiteral(".T.")}));
    QVERIFY(RunTool({QStringLiteral("pack"), copy.File("RADERA.DBF")}));
    const QString empty = copy.File("empty.pdf");
    QCOMPARE(runProgram(empty, errors), static_cast<int>(TPdfExportStatus::Empty));
    QVERIFY(!QFile::exists(empty));
    // An empty catalogue must leave a message on stderr as well as exit code 2.
    QVERIFY2(!errors.trimmed().isEmpty(), "the empty catalogue is reported");
}

void TCatalogueReportTest::missingTablesAndUnwritableFilesAreReported() {
    TWorkingCopy copy;
    // A file that cannot be made is an error too.
    QCOMPARE(WriteCatalogueListPdf(copy.File("no-such-folder/list.pdf")),
             static_cast<int>(TPdfExportStatus::Failed));
    // Removing the table makes the export fail on input instead, and no PDF may be left behind.
    QVERIFY(QFile::remove(copy.File("RADERA.DBF")));
    const QString path = copy.File("list.pdf");
    QCOMPARE(WriteCatalogueListPdf(path), static_cast<int>(TPdfExportStatus::Failed));
    QVERIFY(!QFile::exists(path));
}

QTEST_MAIN(TCatalogueReportTest)
#include "report_catalogue_qtest.moc"
