/*
 * Reads the words of a PDF with their boxes by running pdftotext -bbox and parsing its XML output:
 * one PdfPage per page element, one PdfWord per word element, positions in points from the page
 * top. Lines groups a page's words into rows by their tops and sorts each row left to right; Text
 * and TextBetween join a row's words with spaces.
 */
#include "support/pdf_text.h"

#include <QProcess>
#include <QStringList>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>

namespace tarnis::test {

QString PdfLine::Text() const {
    QStringList words;
    for (const PdfWord& word : Words)
        words << word.Text;
    return words.join(' ');
}

// Takes words whose left edge lies in [From, To); a word starting before From is dropped even if
// it reaches into the range.
QString PdfLine::TextBetween(double From, double To) const {
    QStringList words;
    for (const PdfWord& word : Words)
        if (word.XMin >= From && word.XMin < To) words << word.Text;
    return words.join(' ');
}

std::vector<PdfLine> PdfPage::Lines() const {
    std::vector<PdfWord> sorted = Words;
    std::sort(sorted.begin(), sorted.end(),
              [](const PdfWord& a, const PdfWord& b) { return a.YMin < b.YMin; });
    std::vector<PdfLine> lines;
    for (const PdfWord& word : sorted) {
        // Words sorted by top join the current row while within 0.5 pt of that row's first word:
        // tops of 100.0 and 100.4 share a row, 100.6 starts a new one.
        if (lines.empty() || std::abs(word.YMin - lines.back().YMin) > 0.5)
            lines.push_back(PdfLine{word.YMin, {}});
        lines.back().Words.push_back(word);
    }
    for (PdfLine& line : lines)
        std::sort(line.Words.begin(), line.Words.end(),
                  [](const PdfWord& a, const PdfWord& b) { return a.XMin < b.XMin; });
    return lines;
}

std::vector<PdfPage> ReadPdfText(const QString& Path) {
    QProcess process;
    process.start(QStringLiteral("pdftotext"),
                  {QStringLiteral("-bbox"), Path, QStringLiteral("-")});
    // A missing tool, a run longer than 30 s or a failed run all give no pages.
    if (!process.waitForFinished(30000) || process.exitCode() != 0) return {};
    std::vector<PdfPage> pages;
    QXmlStreamReader xml(process.readAllStandardOutput());
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        const QXmlStreamAttributes attributes = xml.attributes();
        auto number = [&](const char* name) {
            return attributes.value(QLatin1String(name)).toDouble();
        };
        if (xml.name() == QLatin1String("page")) {
            pages.push_back(PdfPage{number("width"), number("height"), {}});
        } else if (xml.name() == QLatin1String("word") && !pages.empty()) {
            PdfWord word{number("xMin"), number("yMin"), number("xMax"), number("yMax"), {}};
            word.Text = xml.readElementText();
            pages.back().Words.push_back(word);
        }
    }
    return pages;
}

} // namespace tarnis::test
