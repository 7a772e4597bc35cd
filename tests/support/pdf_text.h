// The words of a PDF file with their boxes, read by poppler's pdftotext -bbox:
// what a reader of the printed page sees, for checking a report's layout.
// Coordinates are PDF points (1/72 inch) from the page's top left corner.
#pragma once

#include <QString>

#include <vector>

namespace tarnis::test {

struct PdfWord {
    double XMin = 0, YMin = 0, XMax = 0, YMax = 0;
    QString Text;
};

// Words on one baseline, left to right.
struct PdfLine {
    double YMin = 0;
    std::vector<PdfWord> Words;

    QString Text() const;
    // The words that begin within [From, To), joined by single blanks.
    QString TextBetween(double From, double To) const;
};

struct PdfPage {
    double Width = 0, Height = 0;
    std::vector<PdfWord> Words; // in the order pdftotext reads them
    // The words grouped by line (tops within half a point), top to bottom.
    std::vector<PdfLine> Lines() const;
};

// Runs pdftotext on Path; a test failure (empty result) when it cannot.
std::vector<PdfPage> ReadPdfText(const QString& Path);

constexpr double PointsPerMm = 72.0 / 25.4;

} // namespace tarnis::test
