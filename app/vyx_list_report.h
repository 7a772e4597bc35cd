// TVyxListReportForm: the catalogue list report, one line per catalogue record with
// its title, category, distributor, players and memory blocks, in RaderaTable's
// current order and under its filter. The form only holds the report QuickRep1; it
// is never shown.
//
// QuickRep1: A4 portrait, one column, 12.7 mm margins on every side, Arial 8 point
// unless stated (drawn by fontconfig's metric-compatible face, Liberation Sans, so
// the texts fit the widths below). Positions in millimetres from the band's left
// edge (width), top from the band's top:
//
//   TitleBand1         10.6  page 1 only: "VYX Catalogue Liste", Arial 14 bold,
//                            centred over the band's width
//   ColumnHeaderBand1   5.8  bold labels underlined by a frame line: "Titre" 0.3
//                            (63.5), "Categorie" 66.7 (45.8), "Distributeur" 114.6
//                            (36.0), "Joueurs" 152.7 (10.8), "Mem. Blocks" 165.4 (19.3)
//   DetailBand1         4.8  TITLE 0.3 (63.5), CATEGORY 66.7 (45.8), DISTRIBUTR
//                            114.3 (36.5), PLAYERS 152.7 (10.8), MEMORYBLKS 165.4
//                            (19.3); left-aligned, word wrap within the width, the
//                            band does not grow (a text longer than one line shows
//                            its first line)
//   PageFooterBand1    10.6  "Page " and the page number, right-aligned at 165.4
//                            (19.3), 6.4 below the band's top; every page
//
// A catalogue without records (none visible under the filter) prints nothing.
#pragma once

#include "app/data_module.h"
#include "platform/report/quick_report.h"

#include <QString>

#include <cstdint>

class QPrinter;
class QWidget;

class TVyxListReportForm {
public:
    explicit TVyxListReportForm(tarnis::TMastData& Data);
    TVyxListReportForm(const TVyxListReportForm&) = delete;
    TVyxListReportForm& operator=(const TVyxListReportForm&) = delete;

    // The print preview command: the platform's preview window, modal; false (no
    // window) when there is nothing to print.
    bool Preview(QWidget* Parent);
    // The print command: on the printer chosen in printer setup, with a progress
    // window; the pages printed (0: nothing to print).
    int32_t Print(QPrinter& Printer);
    // The report as a PDF file; false (no file) when there is nothing to print.
    bool WritePdf(const QString& Path);

    tarnis::TQuickRep QuickRep1;
    tarnis::TQRBand* TitleBand1;
    tarnis::TQRBand* ColumnHeaderBand1;
    tarnis::TQRBand* DetailBand1;
    tarnis::TQRBand* PageFooterBand1;
};
