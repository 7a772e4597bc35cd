/*
 * Paints a dataset's buffered records as a scrolling table and turns keys, clicks, the wheel and
 * the vertical scroll bar into moves of the dataset's current record. TGridDataLink forwards the
 * dataset's notices: activation and layout changes rebuild columns_ through ResetColumns, data
 * changes resync the scroll bars and repaint, and record and editing changes only repaint.
 * Painting and CellText point the link's active buffer at each row in turn to read its field
 * texts, then put the previous one back. UpdateRowCount makes the buffer count follow the view
 * height on construction, resize and font change.
 */
#include "platform/ui/db_grid.h"

#include "platform/db/data_link.h"
#include "platform/db/data_set.h"
#include "platform/db/data_source.h"
#include "platform/ui/ansi_text.h"
#include "platform/ui/show_error.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace tarnis {

namespace {

// The vertical scroll bar's range: the record position 0 .. 1 in these steps.
constexpr int ScrollSteps = 10000;
// Pixels around a cell's text.
constexpr int CellPadding = 4;

} // namespace

// One shown column: the dataset field it reads, its title taken from the field's DisplayLabel, and
// its width in pixels. Field points into the dataset's fields, so the columns must be rebuilt
// whenever those fields change.
struct TDBGrid::TColumn {
    TField* Field;
    QString Title;
    int Width;
};

// Hands the dataset's notices to the grid.
class TDBGrid::TGridDataLink : public TDataLink {
public:
    explicit TGridDataLink(TDBGrid& Owner) : owner_(Owner) {}

protected:
    void ActiveChanged() override { owner_.LinkActiveChanged(); }
    void DataSetChanged() override { owner_.LinkDataChanged(); }
    // New fields invalidate the columns' field pointers, so the columns are rebuilt before the
    // data refresh.
    void LayoutChanged() override {
        owner_.ResetColumns();
        owner_.LinkDataChanged();
    }
    // Only a repaint: the columns and scroll bars stay as they are.
    void RecordChanged(TField*) override { owner_.viewport()->update(); }
    void EditingChanged() override { owner_.viewport()->update(); }

private:
    TDBGrid& owner_;
};

TDBGrid::TDBGrid(QWidget* Parent)
    : QAbstractScrollArea(Parent), link_(std::make_unique<TGridDataLink>(*this)) {
    // TitleClick's argument, also through queued connections and signal spies.
    qRegisterMetaType<tarnis::TField*>();
    setFocusPolicy(Qt::StrongFocus);
    // Always shown, so the viewport width, and with it the horizontal range, does not change when
    // the vertical range collapses to nothing.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // An empty range until a dataset opens; UpdateScrollBars sets the real one.
    verticalScrollBar()->setRange(0, 0);
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, &TDBGrid::VerticalAction);
    // After a drag, the thumb goes to the record's place, which UpdateScrollBars skips while the
    // slider is held down.
    connect(verticalScrollBar(), &QScrollBar::sliderReleased, this, &TDBGrid::UpdateScrollBars);
    UpdateRowCount();
}

TDBGrid::~TDBGrid() = default;

void TDBGrid::SetDataSource(TDataSource* Value) {
    link_->SetDataSource(Value);
    // Columns come first, so the scroll range and repaint in LinkDataChanged use the new widths.
    ResetColumns();
    UpdateRowCount();
    LinkDataChanged();
}

TDataSource* TDBGrid::DataSource() const {
    return link_->DataSource();
}

int TDBGrid::ColumnCount() const {
    return static_cast<int>(columns_.size());
}

TField* TDBGrid::ColumnField(int Index) const {
    // at() throws std::out_of_range for an index outside the columns.
    return columns_.at(static_cast<size_t>(Index)).Field;
}

QString TDBGrid::ColumnTitle(int Index) const {
    return columns_.at(static_cast<size_t>(Index)).Title;
}

int TDBGrid::ColumnWidth(int Index) const {
    return columns_.at(static_cast<size_t>(Index)).Width;
}

void TDBGrid::ResetColumns() {
    columns_.clear();
    if (link_->Active()) {
        const TDataSet* dataSet = link_->DataSet();
        // Width example: DisplayWidth 10 with an average character width of 7 gives 70; a title 90
        // pixels wide wins, and padding makes the column 98.
        const QFontMetrics metrics = fontMetrics();
        for (int32_t i = 0; i < dataSet->FieldCount(); ++i) {
            TField& field = dataSet->Fields(i);
            // Hidden fields get no column, so column indexes need not match field indexes.
            if (!field.Visible) continue;
            const QString title = FromAnsi(field.DisplayLabel());
            const int width = std::max(field.DisplayWidth() * metrics.averageCharWidth(),
                                       metrics.horizontalAdvance(title)) +
                              2 * CellPadding;
            columns_.push_back({&field, title, width});
        }
    }
    UpdateScrollBars();
    viewport()->update();
}

int TDBGrid::RowHeight() const {
    // Example: a font 16 pixels high gives 16 + 4 + 1 = 21 pixels per row.
    return fontMetrics().height() + 2 * CellPadding / 2 + 1;
}

int TDBGrid::TitleHeight() const {
    return fontMetrics().height() + CellPadding + 2;
}

int TDBGrid::VisibleRowCount() const {
    // Example with a 16-pixel font: a 200-pixel viewport holds (200 - 22) / 21 = 8 whole rows. A
    // view too low for even one row still gets 1, so the link always keeps a buffer.
    return std::max(1, (viewport()->height() - TitleHeight()) / RowHeight());
}

int TDBGrid::SelectedRow() const {
    // The dataset's current record sits in the link's active buffer, so that buffer index is the
    // highlighted row.
    return link_->RecordCount() > 0 ? link_->ActiveRecord() : -1;
}

int TDBGrid::RowCount() const {
    return link_->RecordCount();
}

QString TDBGrid::FieldText(const TColumn& Column) {
    try {
        // One line of a text with several.
        return FromAnsi(Column.Field->DisplayText()).section(QLatin1Char('\n'), 0, 0);
    } catch (const std::exception&) {
        // A value the field cannot show (damaged data) leaves its cell empty; the
        // painting goes on.
        return {};
    }
}

QString TDBGrid::CellText(int Row, int Column) const {
    // Rows past RecordCount hold no record, so they read as empty, like any other index out of
    // range.
    if (Row < 0 || Row >= RowCount() || Column < 0 || Column >= ColumnCount()) return {};
    // Field reads go through the link's active buffer, so the row is made active for the read and
    // the previous active buffer is put back afterwards.
    const int oldActive = link_->ActiveRecord();
    link_->SetActiveRecord(Row);
    const QString text = FieldText(columns_[static_cast<size_t>(Column)]);
    link_->SetActiveRecord(oldActive);
    return text;
}

QRect TDBGrid::RowRect(int Row) const {
    // Rows start below the title strip; Row is a view row, not a record number.
    return QRect(0, TitleHeight() + Row * RowHeight(), viewport()->width(), RowHeight());
}

QRect TDBGrid::TitleRect(int Column) const {
    // Column edges start at minus the horizontal scroll value, so titles shift left as the bar
    // moves right.
    int left = -horizontalScrollBar()->value();
    for (int i = 0; i < Column; ++i)
        left += ColumnWidth(i);
    return QRect(left, 0, ColumnWidth(Column), TitleHeight());
}

int TDBGrid::RowAt(int Y) const {
    // -1 means the title strip. Rows past the data still return an index, which callers check
    // against RecordCount.
    if (Y < TitleHeight()) return -1;
    return (Y - TitleHeight()) / RowHeight();
}

int TDBGrid::ColumnAt(int X) const {
    int left = -horizontalScrollBar()->value();
    for (int i = 0; i < ColumnCount(); ++i) {
        // Example: with widths 50 and 80 and the bar at 0, x = 60 falls in column 1, and x = 130
        // or more gives -1.
        if (X >= left && X < left + ColumnWidth(i)) return i;
        left += ColumnWidth(i);
    }
    return -1;
}

void TDBGrid::LinkActiveChanged() {
    ResetColumns();
    LinkDataChanged();
}

void TDBGrid::LinkDataChanged() {
    UpdateScrollBars();
    viewport()->update();
}

// The link keeps as many buffers as the view shows whole rows: the dataset then
// fetches no more records than are painted.
void TDBGrid::UpdateRowCount() {
    link_->SetBufferCount(VisibleRowCount());
}

void TDBGrid::UpdateScrollBars() {
    int total = 0;
    for (const TColumn& column : columns_)
        total += column.Width;
    QScrollBar* horizontal = horizontalScrollBar();
    // The range is how far the columns' total width exceeds the viewport: 600 pixels of columns in
    // a 450-pixel view scroll over 0..150.
    horizontal->setRange(0, std::max(0, total - viewport()->width()));
    horizontal->setPageStep(viewport()->width());
    // One arrow step moves four average characters.
    horizontal->setSingleStep(fontMetrics().averageCharWidth() * 4);

    QScrollBar* vertical = verticalScrollBar();
    // While the user drags the thumb it stays under the mouse; it goes to the
    // record's place when released.
    if (vertical->isSliderDown()) return;
    TDataSet* dataSet = link_->DataSet();
    // Set around the changes so that VerticalAction ignores any action they trigger.
    updatingScrollBar_ = true;
    // The || stops before IsEmpty when the link is inactive, so IsEmpty is only asked of an active
    // link's dataset.
    if (!link_->Active() || dataSet->IsEmpty()) {
        vertical->setRange(0, 0);
    } else {
        // The thumb has a fixed length: its size against the whole would need the
        // number of records, which a filtered or ranged table only knows by counting.
        vertical->setRange(0, ScrollSteps);
        // A page is a twentieth of the range, 500 steps.
        vertical->setPageStep(ScrollSteps / 20);
        vertical->setSingleStep(1);
        // Example: a record position of 0.25 puts the thumb at 2500 of 10000.
        vertical->setValue(
            static_cast<int>(std::lround(dataSet->GetRecordPosition() * ScrollSteps)));
    }
    updatingScrollBar_ = false;
}

// The scroll bar moves the dataset; the thumb then shows where the dataset is.
void TDBGrid::VerticalAction(int Action) {
    // Ignores actions during the grid's own scroll bar updates and when no dataset is open.
    if (updatingScrollBar_ || !link_->Active()) return;
    TDataSet* dataSet = link_->DataSet();
    QScrollBar* vertical = verticalScrollBar();
    try {
        switch (static_cast<QAbstractSlider::SliderAction>(Action)) {
        case QAbstractSlider::SliderSingleStepAdd:
            dataSet->Next();
            break;
        case QAbstractSlider::SliderSingleStepSub:
            dataSet->Prior();
            break;
        case QAbstractSlider::SliderPageStepAdd:
            // A page moves by as many records as the view shows rows.
            dataSet->MoveBy(VisibleRowCount());
            break;
        case QAbstractSlider::SliderPageStepSub:
            dataSet->MoveBy(-VisibleRowCount());
            break;
        case QAbstractSlider::SliderToMinimum:
            dataSet->First();
            break;
        case QAbstractSlider::SliderToMaximum:
            dataSet->Last();
            break;
        case QAbstractSlider::SliderMove:
            // Example: the thumb at 7500 asks for position 0.75.
            dataSet->SetRecordPosition(static_cast<double>(vertical->sliderPosition()) /
                                       ScrollSteps);
            // While the thumb is dragged, it stays under the mouse and only the dataset follows
            // it. sliderReleased later puts the thumb at the record's place.
            if (vertical->isSliderDown()) return;
            break;
        case QAbstractSlider::SliderNoAction:
            return;
        }
    } catch (const std::exception& error) {
        // A failed move is shown, and the thumb is still set from wherever the dataset now stands.
        ShowError(this, error);
    }
    // The slider applies sliderPosition after this signal: put the record's place
    // there instead of the step the slider computed.
    if (!dataSet->IsEmpty())
        vertical->setSliderPosition(
            static_cast<int>(std::lround(dataSet->GetRecordPosition() * ScrollSteps)));
}

void TDBGrid::MoveBy(int Distance) {
    if (!link_->Active()) return;
    try {
        link_->DataSet()->MoveBy(Distance);
    } catch (const std::exception& error) {
        ShowError(this, error);
    }
}

void TDBGrid::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const QPalette colours = palette();
    // The background is filled first, so the area below the last record stays blank.
    painter.fillRect(viewport()->rect(), colours.color(QPalette::Base));
    const int offset = -horizontalScrollBar()->value();
    const int titleHeight = TitleHeight();
    const int rowHeight = RowHeight();

    // Titles, drawn as the style draws a header section.
    int left = offset;
    for (const TColumn& column : columns_) {
        QStyleOptionHeader option;
        option.initFrom(this);
        option.rect = QRect(left, 0, column.Width, titleHeight);
        option.text = column.Title;
        option.textAlignment = Qt::AlignLeft | Qt::AlignVCenter;
        option.section = 1;
        option.position = QStyleOptionHeader::Middle;
        // The style may leave its own clip on the painter (an empty one after a
        // section that ends past the view): the rows must not inherit it.
        painter.save();
        style()->drawControl(QStyle::CE_Header, &option, &painter, this);
        painter.restore();
        left += column.Width;
    }
    const int right = left;
    // Columns narrower than the view leave a strip right of the last title; it is filled in the
    // button colour so the title bar spans the full width.
    if (right < viewport()->width())
        painter.fillRect(QRect(right, 0, viewport()->width() - right, titleHeight),
                         colours.color(QPalette::Button));

    // Rows: each buffered row of the link in turn is the dataset's active record
    // while its fields are read.
    const int rows = link_->RecordCount();
    const int selected = SelectedRow();
    // The selection keeps the active colours when the grid has no focus.
    const QColor highlight = colours.color(QPalette::Active, QPalette::Highlight);
    const QColor highlightText = colours.color(QPalette::Active, QPalette::HighlightedText);
    const QColor text = colours.color(QPalette::Text);
    // The row loop changes the active buffer, so the current one is saved and put back after the
    // loop.
    const int oldActive = link_->ActiveRecord();
    for (int row = 0; row < rows; ++row) {
        // Row rectangles end at the last column, so the highlight does not run past the data; when
        // the columns are scrolled wholly out of view, the width is clamped to 0.
        const QRect rowRect(0, titleHeight + row * rowHeight, std::max(right, 0), rowHeight);
        if (row == selected) painter.fillRect(rowRect, highlight);
        painter.setPen(row == selected ? highlightText : text);
        link_->SetActiveRecord(row);
        left = offset;
        for (const TColumn& column : columns_) {
            const QRect cell(left + CellPadding, rowRect.top(), column.Width - 2 * CellPadding,
                             rowHeight);
            left += column.Width;
            // Cells wholly outside the viewport are skipped, but left has already advanced, so
            // later columns keep their places.
            if (cell.right() < 0 || cell.left() > viewport()->width()) continue;
            // Integer, small-integer and float fields align right; other types align left.
            const bool number = column.Field->DataType() == TFieldType::ftInteger ||
                                column.Field->DataType() == TFieldType::ftSmallint ||
                                column.Field->DataType() == TFieldType::ftFloat;
            painter.drawText(cell, (number ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter,
                             FieldText(column));
        }
    }
    // Restored only when rows were painted, because with no records the active buffer was never
    // changed.
    if (rows > 0) link_->SetActiveRecord(oldActive);

    // Column and row lines.
    painter.setPen(colours.color(QPalette::Mid));
    // Grid lines stop at the last record, so rows without data get none.
    const int bottom = titleHeight + rows * rowHeight;
    left = offset;
    for (const TColumn& column : columns_) {
        left += column.Width;
        // Each column line sits on that column's last pixel.
        painter.drawLine(left - 1, titleHeight, left - 1, bottom - 1);
    }
    for (int row = 1; row <= rows; ++row)
        painter.drawLine(0, titleHeight + row * rowHeight - 1, right - 1,
                         titleHeight + row * rowHeight - 1);
}

void TDBGrid::resizeEvent(QResizeEvent* Event) {
    QAbstractScrollArea::resizeEvent(Event);
    // A new height changes how many rows fit, so the buffer count is set before the scroll bars
    // are updated.
    UpdateRowCount();
    UpdateScrollBars();
}

void TDBGrid::keyPressEvent(QKeyEvent* Event) {
    // Without an open dataset, keys go to the base class.
    if (!link_->Active()) return QAbstractScrollArea::keyPressEvent(Event);
    TDataSet* dataSet = link_->DataSet();
    try {
        switch (Event->key()) {
        case Qt::Key_Up:
            dataSet->Prior();
            break;
        case Qt::Key_Down:
            dataSet->Next();
            break;
        case Qt::Key_PageUp:
            dataSet->MoveBy(-VisibleRowCount());
            break;
        case Qt::Key_PageDown:
            dataSet->MoveBy(VisibleRowCount());
            break;
        case Qt::Key_Home:
            dataSet->First();
            break;
        case Qt::Key_End:
            dataSet->Last();
            break;
        case Qt::Key_Left:
            // Left and Right scroll the columns instead of moving the record.
            horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
            break;
        case Qt::Key_Right:
            horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Enter on an empty dataset emits nothing.
            if (!dataSet->IsEmpty()) emit RecordActivated();
            break;
        default:
            return QAbstractScrollArea::keyPressEvent(Event);
        }
    } catch (const std::exception& error) {
        ShowError(this, error);
    }
    // Handled keys are accepted even when their move failed, so they do not reach the parent
    // widget.
    Event->accept();
}

void TDBGrid::mousePressEvent(QMouseEvent* Event) {
    // Any button focuses the grid; only the left button selects a row or clicks a title.
    setFocus(Qt::MouseFocusReason);
    if (Event->button() != Qt::LeftButton) return;
    const QPoint place = Event->position().toPoint();
    const int row = RowAt(place.y());
    if (row < 0) {
        const int column = ColumnAt(place.x());
        // A click right of the last title finds no column and emits nothing.
        if (column >= 0) emit TitleClick(ColumnField(column));
        return;
    }
    // The dataset moves by the row's distance from the active buffer: clicking row 5 while row 2
    // is selected moves 3 records forward. Clicks below the last record do nothing.
    if (row < link_->RecordCount()) MoveBy(row - link_->ActiveRecord());
}

void TDBGrid::mouseDoubleClickEvent(QMouseEvent* Event) {
    if (Event->button() != Qt::LeftButton) return;
    const int row = RowAt(Event->position().toPoint().y());
    if (row < 0 || row >= link_->RecordCount()) return;
    // The move is made before the signal is emitted.
    MoveBy(row - link_->ActiveRecord());
    emit RecordActivated();
}

// A wheel notch moves the current record by the system's lines per notch; the
// window of rows follows it.
void TDBGrid::wheelEvent(QWheelEvent* Event) {
    // Partial notches from fine-grained wheels accumulate here. Example: deltas of 60 and 60 make
    // 120, which is one notch; with 3 lines per notch the record moves 3 back. Integer division
    // truncates toward zero, so backward turns keep their remainder too.
    wheelRemainder_ += Event->angleDelta().y();
    const int notches = wheelRemainder_ / QWheelEvent::DefaultDeltasPerStep;
    wheelRemainder_ -= notches * QWheelEvent::DefaultDeltasPerStep;
    if (notches != 0) MoveBy(-notches * QApplication::wheelScrollLines());
    if (Event->angleDelta().x() != 0)
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - Event->angleDelta().x());
    Event->accept();
}

// The rows are painted from the link's buffers, not scrolled as pixels.
void TDBGrid::scrollContentsBy(int, int) {
    // The whole viewport is repainted at the new horizontal offset.
    viewport()->update();
}

void TDBGrid::changeEvent(QEvent* Event) {
    QAbstractScrollArea::changeEvent(Event);
    // A new font changes text widths and row height, so both the columns and the buffer count are
    // rebuilt.
    if (Event->type() == QEvent::FontChange) {
        ResetColumns();
        UpdateRowCount();
    }
}

} // namespace tarnis
