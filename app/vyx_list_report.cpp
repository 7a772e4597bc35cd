/*
 * Builds the catalogue list report once, at construction: page geometry on QuickRep1, then four
 * bands, with each row of the Columns table giving one bold header label and one detail field.
 * Preview, Print and WritePdf hand the finished report to the platform's report engine, which
 * reads RaderaTable in its order and filter at that moment. Print alone adds a progress window
 * driven by the engine's OnProgress callback, and removes that callback again on both its normal
 * and its failing exit.
 */
#include "app/vyx_list_report.h"

#include <QApplication>
#include <QFont>
#include <QProgressDialog>

#include <algorithm>
#include <string>

using namespace tarnis;

namespace {

constexpr double MarginMm = 12.7;
// Where the texts sit within their bands (the layout fixes only the columns, the
// heights and the footer's top): clear of the band edges.
constexpr double TitleTop = 2.0, TitleHeight = 6.5;
constexpr double HeaderTop = 0.8, HeaderHeight = 4.2; // the frame line at 5.0
constexpr double DetailTop = 0.4, DetailHeight = 4.4; // to the band's bottom
constexpr double FooterTop = 6.4, FooterHeight = 3.6;

struct TColumn {
    const char* Caption;
    double HeaderLeft, HeaderWidth;
    // A pointer to a TMastData member, resolved against the data module given to the constructor,
    // so the column table can stay a static constant.
    TStringField* TMastData::*Field;
    double FieldLeft, FieldWidth;
};

// The distributor's field sits 0.3 mm left of its caption and 0.5 mm wider.
const TColumn Columns[] = {
    {"Titre", 0.3, 63.5, &TMastData::RaderaTableTITLE, 0.3, 63.5},
    {"Categorie", 66.7, 45.8, &TMastData::RaderaTableCATEGORY, 66.7, 45.8},
    {"Distributeur", 114.6, 36.0, &TMastData::RaderaTableDISTRIBUTR, 114.3, 36.5},
    {"Joueurs", 152.7, 10.8, &TMastData::RaderaTablePLAYERS, 152.7, 10.8},
    {"Mem. Blocks", 165.4, 19.3, &TMastData::RaderaTableMEMORYBLKS, 165.4, 19.3},
};

} // namespace

TVyxListReportForm::TVyxListReportForm(TMastData& Data) {
    QuickRep1.DataSet = &Data.RaderaTable;
    QuickRep1.PageSize = QPageSize(QPageSize::A4);
    QuickRep1.Orientation = QPageLayout::Portrait;
    QuickRep1.Margins = QMarginsF(MarginMm, MarginMm, MarginMm, MarginMm);

    const QFont font("Arial", 8);
    QFont bold = font;
    bold.setBold(true);
    QFont titleFont("Arial", 14);
    titleFont.setBold(true);
    // A4 is 210 mm wide, so the band is 210 - 2 x 12.7 = 184.6 mm wide, the width the centred
    // title spans.
    const double bandWidth = QuickRep1.PageSize.size(QPageSize::Millimeter).width() - 2 * MarginMm;

    TitleBand1 = &QuickRep1.AddBand(TQRBandType::rbTitle, 10.6);
    TitleBand1->AddLabel("VYX Catalogue Liste", titleFont, 0, TitleTop, bandWidth, TitleHeight)
        .Alignment = TQRAlignment::taCenter;

    ColumnHeaderBand1 = &QuickRep1.AddBand(TQRBandType::rbColumnHeader, 5.8);
    DetailBand1 = &QuickRep1.AddBand(TQRBandType::rbDetail, 4.8);
    // Each row of Columns adds its header label and its detail field in the same pass, so the two
    // bands always have the same number of columns.
    for (const TColumn& column : Columns) {
        ColumnHeaderBand1
            ->AddLabel(column.Caption, bold, column.HeaderLeft, HeaderTop, column.HeaderWidth,
                       HeaderHeight)
            .FrameBottom = true;
        DetailBand1
            ->AddDBText(*(Data.*column.Field), font, column.FieldLeft, DetailTop, column.FieldWidth,
                        DetailHeight)
            .WordWrap = true;
    }

    PageFooterBand1 = &QuickRep1.AddBand(TQRBandType::rbPageFooter, 10.6);
    // The page number takes the left edge and width of the "Mem. Blocks" column.
    PageFooterBand1->AddSysData("Page ", font, 165.4, FooterTop, 19.3, FooterHeight).Alignment =
        TQRAlignment::taRightJustify;
}

bool TVyxListReportForm::Preview(QWidget* Parent) {
    return QuickRep1.Preview(Parent);
}

int32_t TVyxListReportForm::Print(QPrinter& Printer) {
    // An empty dataset returns 0 before any progress window is created.
    if (QuickRep1.DataSet->IsEmpty()) return 0;
    // A null cancel-button text leaves the progress window without a Cancel button.
    QProgressDialog progress(QStringLiteral("Impression..."), QString(), 0,
                             QuickRep1.DataSet->RecordCount());
    progress.setWindowTitle(QApplication::applicationDisplayName());
    progress.setWindowModality(Qt::ApplicationModal);
    // A minimum duration of 0 shows the window at once instead of after Qt's default delay.
    progress.setMinimumDuration(0);
    progress.show();
    // The lambda captures the local dialog by reference, so it must be cleared before the dialog
    // goes out of scope; the catch and the normal path both clear it.
    QuickRep1.OnProgress = [&progress](int32_t PageNumber, int32_t Records) {
        progress.setLabelText(QStringLiteral("Impression de la page %1").arg(PageNumber));
        // Clamped so a record count above the maximum fills the bar instead of passing it.
        progress.setValue(std::min(Records, progress.maximum()));
    };
    int32_t pages = 0;
    try {
        pages = QuickRep1.Print(Printer);
    } catch (...) {
        QuickRep1.OnProgress = nullptr;
        throw;
    }
    QuickRep1.OnProgress = nullptr;
    return pages;
}

bool TVyxListReportForm::WritePdf(const QString& Path) {
    return QuickRep1.WritePdf(Path);
}
