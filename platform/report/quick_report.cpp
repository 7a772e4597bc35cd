/*
 * Builds band reports from elements and draws them page by page on a paged paint device. TQuickRep
 * owns its bands, and each TQRBand owns its elements. Render checks that the column header, the
 * detail band and the footer fit a page, then walks the dataset under a TDataSetWalk guard: the
 * title once, the header at each page top, one detail band per record and the footer at each page
 * bottom. TPageWriter turns an element's millimetres into device units and lays out its text with
 * QTextLayout. Print, Preview and WritePdf only choose the device and pass it to Render.
 */
#include "platform/report/quick_report.h"

#include "platform/code_page.h"

#include <QFile>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QTextLayout>

#include <algorithm>
#include <cassert>

namespace tarnis {

namespace {

// Heights are sums of decimal millimetres: compare with some room for rounding.
constexpr double Tolerance = 1e-6;
constexpr double MmPerInch = 25.4;
// Thickness of a frame line.
constexpr double FrameLineMm = 0.2;
// WritePdf's resolution: ten units per millimetre.
constexpr int PdfDotsPerInch = 254;

// The trailing return covers a value outside the enumerators, which the switch does not handle.
Qt::Alignment ToQt(TQRAlignment Alignment) {
    switch (Alignment) {
    case TQRAlignment::taLeftJustify:
        return Qt::AlignLeft;
    case TQRAlignment::taRightJustify:
        return Qt::AlignRight;
    case TQRAlignment::taCenter:
        return Qt::AlignHCenter;
    }
    return Qt::AlignLeft;
}

// Leaves the dataset on the record it stood on, with its controls enabled again,
// however the walk ends.
class TDataSetWalk {
public:
    // Member initialisers run before the body, so the bookmark names the record that was current
    // before DisableControls.
    explicit TDataSetWalk(TDataSet& DataSet) : dataSet_(DataSet), bookmark_(DataSet.GetBookmark()) {
        dataSet_.DisableControls();
    }
    ~TDataSetWalk() {
        try {
            dataSet_.GotoBookmark(bookmark_);
        } catch (...) {
            // The record went away meanwhile: the dataset stays where the walk ended.
        }
        // This runs after the catch, so controls come back on even when the bookmark can no longer
        // be reached.
        dataSet_.EnableControls();
    }
    // A copy would restore the record and enable controls a second time.
    TDataSetWalk(const TDataSetWalk&) = delete;
    TDataSetWalk& operator=(const TDataSetWalk&) = delete;

private:
    TDataSet& dataSet_;
    TBookmark bookmark_;
};

} // namespace

QString AnsiToQString(const std::string& Text) {
    // QString::fromStdString reads its argument as UTF-8, hence the decoding step first.
    return QString::fromStdString(DecodeToUtf8(Text, TCodePage::CP1252));
}

std::string TQRDBText::Text(int32_t) const {
    // Field is set only by AddDBText. The value is that of the record the dataset stands on, which
    // Render moves once per detail band.
    assert(Field != nullptr);
    return Field->AsString();
}

std::string TQRSysData::Text(int32_t PageNumber) const {
    return Prefix + std::to_string(PageNumber);
}

// The public adders share this. The returned reference stays valid as elements_ grows, because the
// vector holds unique_ptrs and moving them does not move the elements.
template <class T>
T& TQRBand::Add(const QFont& Font, double Left, double Top, double Width, double Height) {
    auto element = std::make_unique<T>();
    element->Font = Font;
    element->Left = Left;
    element->Top = Top;
    element->Width = Width;
    element->Height = Height;
    T& added = *element;
    elements_.push_back(std::move(element));
    return added;
}

TQRLabel& TQRBand::AddLabel(const std::string& Caption, const QFont& Font, double Left, double Top,
                            double Width, double Height) {
    TQRLabel& label = Add<TQRLabel>(Font, Left, Top, Width, Height);
    label.Caption = Caption;
    return label;
}

TQRDBText& TQRBand::AddDBText(TField& Field, const QFont& Font, double Left, double Top,
                              double Width, double Height) {
    TQRDBText& text = Add<TQRDBText>(Font, Left, Top, Width, Height);
    text.Field = &Field;
    return text;
}

TQRSysData& TQRBand::AddSysData(const std::string& Prefix, const QFont& Font, double Left,
                                double Top, double Width, double Height) {
    TQRSysData& data = Add<TQRSysData>(Font, Left, Top, Width, Height);
    data.Prefix = Prefix;
    return data;
}

// Draws bands on one painter, whose origin is the page's top left corner inside the
// margins; converts millimetres by the device's resolution.
class TQuickRep::TPageWriter {
public:
    // At 254 dpi, 254 / 25.4 gives exactly 10 units per millimetre; at 600 dpi it is about 23.6.
    TPageWriter(QPainter& Painter, QPagedPaintDevice& Device)
        : painter_(Painter), device_(Device), unitsX_(Device.logicalDpiX() / MmPerInch),
          unitsY_(Device.logicalDpiY() / MmPerInch) {}

    // The band with its top Y millimetres below the top margin.
    void DrawBand(const TQRBand& Band, double Y, int32_t PageNumber) {
        // Elements are drawn in the order they were added, so a later one paints over an earlier
        // one where they overlap.
        for (const auto& element : Band.Elements())
            DrawElement(*element, Y, Band.Height, PageNumber);
    }

private:
    void DrawElement(const TQRPrintable& Element, double BandTop, double BandHeight,
                     int32_t PageNumber) {
        const double left = Element.Left * unitsX_;
        const double top = (BandTop + Element.Top) * unitsY_;
        const double width = Element.Width * unitsX_;
        // What of the element lies inside its band: the band does not grow.
        const double visibleHeight =
            std::max(0.0, std::min(Element.Height, BandHeight - Element.Top)) * unitsY_;

        // Example: an element of Height 12 at Top 5 in a 10 mm band keeps min(12, 5) = 5 mm; one
        // whose Top lies below the band keeps 0 and draws no line. The layout uses device_ so font
        // metrics match the target resolution.
        QTextLayout layout(AnsiToQString(Element.Text(PageNumber)), Element.Font, &device_);
        QTextOption option(ToQt(Element.Alignment));
        // WrapAtWordBoundaryOrAnywhere breaks inside a word only when that word alone is wider
        // than the element. NoWrap keeps a single line that may run past Width.
        option.setWrapMode(Element.WordWrap ? QTextOption::WrapAtWordBoundaryOrAnywhere
                                            : QTextOption::NoWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        double y = 0;
        // Lines stack from y 0 within the element. Each line gets the element's width, so right
        // and centred alignment work inside it.
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        layout.endLayout();
        // Whole lines only, as far as they fit.
        for (int i = 0; i < layout.lineCount(); ++i) {
            const QTextLine line = layout.lineAt(i);
            // Example: with 5 mm visible and 4 mm lines, the first line (0 to 4) is drawn and the
            // second (4 to 8) stops the loop.
            if (line.y() + line.height() > visibleHeight + Tolerance) break;
            line.draw(&painter_, QPointF(left, top));
        }

        if (Element.FrameBottom) {
            // The line uses the element's full Height, not the visible height, so it can fall
            // below a band that clips the text.
            const double bottom = top + Element.Height * unitsY_;
            // save and restore keep the pen change from reaching later drawing.
            painter_.save();
            QPen pen(Qt::black);
            pen.setWidthF(FrameLineMm * unitsY_);
            painter_.setPen(pen);
            painter_.drawLine(QPointF(left, bottom), QPointF(left + width, bottom));
            painter_.restore();
        }
    }

    QPainter& painter_;
    QPagedPaintDevice& device_;
    const double unitsX_;
    const double unitsY_;
};

TQuickRep::TQuickRep() = default;
TQuickRep::~TQuickRep() = default;

TQRBand& TQuickRep::AddBand(TQRBandType BandType, double Height) {
    // Band returns the first match, so a second band of one type would never be drawn.
    assert(Band(BandType) == nullptr);
    bands_.push_back(std::make_unique<TQRBand>(BandType, Height));
    return *bands_.back();
}

TQRBand* TQuickRep::Band(TQRBandType BandType) const {
    for (const auto& band : bands_)
        if (band->BandType == BandType) return band.get();
    return nullptr;
}

bool TQuickRep::HasRecords() const {
    // Render, Preview and WritePdf all test this first.
    return DataSet != nullptr && DataSet->Active() && !DataSet->IsEmpty();
}

void TQuickRep::CheckBandsFit(double PageHeight) const {
    double needed = 0;
    // The title is not counted. On page 1, a detail band that does not fit below the title moves
    // to page 2, which needs only header, detail and footer.
    for (TQRBandType type :
         {TQRBandType::rbColumnHeader, TQRBandType::rbDetail, TQRBandType::rbPageFooter})
        if (const TQRBand* band = Band(type)) needed += band->Height;
    // Example: on a 277 mm page, header 10, detail 8 and footer 12 need 30 mm and pass. A missing
    // detail band throws even when the rest fit.
    if (Band(TQRBandType::rbDetail) == nullptr || needed > PageHeight + Tolerance)
        throw EReportError("The report's bands do not leave room for a detail band on a page");
}

int32_t TQuickRep::Render(QPagedPaintDevice& Device) {
    if (!HasRecords()) return 0;
    // A4 portrait with 10 mm margins at top and bottom gives a paint height of 277 mm.
    const QPageLayout layout(PageSize, Orientation, Margins, QPageLayout::Millimeter);
    const double pageHeight = layout.paintRect(QPageLayout::Millimeter).height();
    CheckBandsFit(pageHeight);

    const TQRBand* title = Band(TQRBandType::rbTitle);
    const TQRBand* header = Band(TQRBandType::rbColumnHeader);
    // CheckBandsFit has already thrown if there is no detail band.
    const TQRBand& detail = *Band(TQRBandType::rbDetail);
    const TQRBand* footer = Band(TQRBandType::rbPageFooter);
    // Detail bands end where the footer begins.
    const double detailLimit = pageHeight - (footer != nullptr ? footer->Height : 0);

    // The guard is declared before the painter, so it is destroyed after it: on a throw the
    // painter goes first, then the dataset is put back.
    TDataSetWalk walk(*DataSet);
    Device.setPageLayout(layout);
    QPainter painter;
    if (!painter.begin(&Device)) throw EReportError("Cannot start printing");
    TPageWriter writer(painter, Device);

    int32_t page = 1;
    double y = 0;
    // Both lambdas read page and y by reference, so they draw for the current page. startPage
    // leaves y just under the header.
    auto startPage = [&] {
        if (header != nullptr) {
            writer.DrawBand(*header, y, page);
            y += header->Height;
        }
    };
    auto endPage = [&] {
        // The footer is placed from the page bottom whatever y has reached, including on a short
        // last page.
        if (footer != nullptr) writer.DrawBand(*footer, pageHeight - footer->Height, page);
    };

    if (title != nullptr) {
        writer.DrawBand(*title, y, page);
        y += title->Height;
    }
    startPage();
    int32_t records = 0;
    for (DataSet->First(); !DataSet->Eof(); DataSet->Next()) {
        // Example: with a 265 mm limit (277 minus a 12 mm footer), y at 260 and an 8 mm detail
        // band, 268 exceeds 265, so the page ends first. A record is never split across pages.
        if (y + detail.Height > detailLimit + Tolerance) {
            endPage();
            Device.newPage();
            ++page;
            y = 0;
            startPage();
            // This holds because CheckBandsFit found header plus detail plus footer within the
            // page height.
            assert(y + detail.Height <= detailLimit + Tolerance);
        }
        writer.DrawBand(detail, y, page);
        y += detail.Height;
        ++records;
        if (OnProgress) OnProgress(page, records);
    }
    endPage();
    if (!painter.end()) throw EReportError("Cannot finish printing");
    // page counts from 1, so this is the number of pages drawn.
    return page;
}

int32_t TQuickRep::Print(QPrinter& Printer) {
    // Render still replaces the printer's page layout with the report's.
    return Render(Printer);
}

bool TQuickRep::Preview(QWidget* Parent) {
    if (!HasRecords()) return false;
    QPrintPreviewDialog dialog(Parent);
    // The dialog asks for pages whenever it needs them, so Render and its dataset walk may run
    // several times. The page count is dropped.
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested,
                     [this](QPrinter* Printer) { Render(*Printer); });
    dialog.exec();
    return true;
}

bool TQuickRep::WritePdf(const QString& Path) {
    if (!HasRecords()) return false;
    QFile file(Path);
    // The file is opened before any drawing, so a path that cannot be written throws at once.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw EReportError("Cannot create file " + Path.toStdString());
    try {
        QPdfWriter writer(&file);
        writer.setResolution(PdfDotsPerInch);
        Render(writer);
    } catch (...) {
        // The writer has been destroyed by the time this runs. QFile::remove closes the file
        // before deleting the partial PDF, then the error is rethrown.
        file.remove();
        throw;
    }
    return true;
}

} // namespace tarnis
