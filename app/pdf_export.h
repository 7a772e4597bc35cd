// `radera --pdf FILE`: the catalogue list report of the tables in the working
// directory, in TITLE order without a filter, written as a PDF file.
#pragma once

#include <QString>

// Exit statuses of WriteCatalogueListPdf.
enum class TPdfExportStatus : int {
    Written = 0,
    Failed = 1, // the message went to standard error
    Empty = 2,  // no record to print: no file written, one line on standard error
};

// Opens the catalogue's data module on the working directory, writes the report to
// File and closes the tables again. Needs a QGuiApplication (fonts). Answers the
// program's exit status (TPdfExportStatus).
int WriteCatalogueListPdf(const QString& File);
