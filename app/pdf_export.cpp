/*
 * Opens a fresh data module, orders it by TITLE, writes the report as PDF and turns the outcome
 * into an exit status.
 */
#include "app/pdf_export.h"

#include "app/data_module.h"
#include "app/vyx_list_report.h"

#include <exception>
#include <iostream>

int WriteCatalogueListPdf(const QString& File) {
    try {
        tarnis::TMastData data;
        data.Open();
        // Set before the report is written, so the rows come out in title order.
        data.RaderaTable.SetIndexName("TITLE");
        TVyxListReportForm report(data);
        const bool written = report.WritePdf(File);
        data.Close();
        if (!written) {
            std::cerr << "The catalogue has no record: " << File.toStdString() << " not written\n";
            return static_cast<int>(TPdfExportStatus::Empty);
        }
        return static_cast<int>(TPdfExportStatus::Written);
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return static_cast<int>(TPdfExportStatus::Failed);
    }
}
