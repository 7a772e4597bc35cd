// TQuickRep: a small band report over a dataset, drawn with QPainter on any paged
// device (a printer, the print preview, a PDF file).
//
// Units. Every position and size is in millimetres: the paper (PageSize,
// Orientation), the margins, the bands' heights and the elements' places within
// their band. Fonts are in points. Drawing converts millimetres to device units by
// the device's resolution, so the page looks the same on every device; WritePdf
// uses 254 dots per inch, where one millimetre is exactly ten units.
//
// A page, inside the margins, from top to bottom:
//
//   +---------------------------+  top margin
//   | title         (page 1)    |
//   | column header (each page) |
//   | detail  record k          |
//   | detail  record k+1        |  as many whole detail bands as fit above
//   | ...                       |  the footer
//   |                           |
//   | page footer   (each page) |  at the bottom of the page, the last one too
//   +---------------------------+  bottom margin
//
// One detail band per record of DataSet, in the dataset's current order and under
// its filter. The walk shows nothing to the dataset's controls (DisableControls)
// and puts the current record back afterwards. A dataset without records prints
// nothing: no page, no file, no preview.
//
// Elements: a label (fixed text), a field's text (TQRDBText) and the page number
// (TQRSysData). Texts are the program's ANSI text (Windows-1252) and are decoded
// here. An element with WordWrap breaks its text at word boundaries within its
// width; only whole lines that fit inside the element and inside its band are
// drawn: a band never grows, the rest of a long text is cut off. Without WordWrap
// the text stays on one line. FrameBottom draws a line under the element's full
// width (the header's "underline" frame).
#pragma once

#include "platform/db/data_set.h"

#include <QFont>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class QPagedPaintDevice;
class QPainter;
class QPrinter;
class QWidget;

namespace tarnis {

// A report that cannot be drawn: a device that refuses to start, a layout whose
// bands leave no room for a detail band.
class EReportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class TQRBandType { rbTitle, rbColumnHeader, rbDetail, rbPageFooter };
enum class TQRAlignment { taLeftJustify, taRightJustify, taCenter };

// The program's ANSI text (Windows-1252) as a QString.
QString AnsiToQString(const std::string& Text);

// One element of a band. Left and Top from the band's top left corner.
class TQRPrintable {
public:
    virtual ~TQRPrintable() = default;
    TQRPrintable(const TQRPrintable&) = delete;
    TQRPrintable& operator=(const TQRPrintable&) = delete;

    double Left = 0;
    double Top = 0;
    double Width = 0;
    double Height = 0;
    QFont Font;
    TQRAlignment Alignment = TQRAlignment::taLeftJustify;
    bool WordWrap = false;
    bool FrameBottom = false;

    // The ANSI text to draw on page PageNumber (1-based).
    virtual std::string Text(int32_t PageNumber) const = 0;

protected:
    TQRPrintable() = default;
};

class TQRLabel : public TQRPrintable {
public:
    std::string Caption;
    std::string Text(int32_t) const override { return Caption; }
};

// The current record's value of Field, as its text.
class TQRDBText : public TQRPrintable {
public:
    TField* Field = nullptr;
    std::string Text(int32_t) const override;
};

// The page number, after the fixed text Prefix ("Page " gives "Page 3").
class TQRSysData : public TQRPrintable {
public:
    std::string Prefix;
    std::string Text(int32_t PageNumber) const override;
};

class TQRBand {
public:
    TQRBand(TQRBandType BandType, double Height) : BandType(BandType), Height(Height) {}

    const TQRBandType BandType;
    const double Height;

    // The new element takes Font; place and size in millimetres.
    TQRLabel& AddLabel(const std::string& Caption, const QFont& Font, double Left, double Top,
                       double Width, double Height);
    TQRDBText& AddDBText(TField& Field, const QFont& Font, double Left, double Top, double Width,
                         double Height);
    TQRSysData& AddSysData(const std::string& Prefix, const QFont& Font, double Left, double Top,
                           double Width, double Height);

    const std::vector<std::unique_ptr<TQRPrintable>>& Elements() const { return elements_; }

private:
    template <class T>
    T& Add(const QFont& Font, double Left, double Top, double Width, double Height);

    std::vector<std::unique_ptr<TQRPrintable>> elements_;
};

class TQuickRep {
public:
    TQuickRep();
    ~TQuickRep();
    TQuickRep(const TQuickRep&) = delete;
    TQuickRep& operator=(const TQuickRep&) = delete;

    TDataSet* DataSet = nullptr;
    QPageSize PageSize{QPageSize::A4};
    QPageLayout::Orientation Orientation = QPageLayout::Portrait;
    QMarginsF Margins; // millimetres
    // Called after each detail band with the page number and the records drawn so
    // far (a progress window).
    std::function<void(int32_t PageNumber, int32_t Records)> OnProgress;

    // At most one band of each type.
    TQRBand& AddBand(TQRBandType BandType, double Height);
    TQRBand* Band(TQRBandType BandType) const;

    // Draws the report on Device, which gets the report's page layout; answers the
    // pages drawn, 0 (the device untouched) when the dataset has no record.
    int32_t Render(QPagedPaintDevice& Device);
    // On the printer as it is set up; the pages printed.
    int32_t Print(QPrinter& Printer);
    // In the platform's preview window, modal; returns when the window is closed.
    // False (and no window) when there is nothing to print.
    bool Preview(QWidget* Parent);
    // As a PDF file; false (and no file written) when there is nothing to print.
    bool WritePdf(const QString& Path);

private:
    class TPageWriter;
    bool HasRecords() const;
    void CheckBandsFit(double PageHeight) const;

    std::vector<std::unique_ptr<TQRBand>> bands_;
};

} // namespace tarnis
