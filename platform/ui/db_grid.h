// TDBGrid: the rows of a dataset as a read-only table with whole-row selection.
//
// The grid never reads the whole table. Its data link asks the dataset for as many
// record buffers as the view shows rows, and the grid paints the link's buffered
// rows; the dataset's window of buffers follows the current record, so the
// selected row is always the dataset's current record. Keys and clicks move the
// dataset (Up/Down/PgUp/PgDn/Home/End, with or without Ctrl); the vertical scroll
// bar shows the current record's approximate place in the current order
// (TDataSet::GetRecordPosition) and dragging its thumb moves there
// (SetRecordPosition), so neither counts records.
//
// Columns: one per visible field of the open dataset, titled by its DisplayLabel,
// DisplayWidth characters wide (the font's average character width, plus padding).
// They are rebuilt when the dataset opens, closes or changes its fields, when the
// source changes, and on ResetColumns.
#pragma once

#include <QAbstractScrollArea>
#include <QString>

#include <memory>
#include <vector>

namespace tarnis {

class TDataSource;
class TField;

class TDBGrid : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TDBGrid(QWidget* Parent = nullptr);
    ~TDBGrid() override;

    void SetDataSource(TDataSource* Value);
    TDataSource* DataSource() const;

    // Drops the columns and builds the default ones for the dataset's fields.
    void ResetColumns();
    int ColumnCount() const;
    TField* ColumnField(int Index) const;
    QString ColumnTitle(int Index) const;
    // In pixels.
    int ColumnWidth(int Index) const;
    // Data rows that fit in the view (the link's buffer count).
    int VisibleRowCount() const;
    // The view row of the current record; -1 without records.
    int SelectedRow() const;
    // Rows holding records (at most VisibleRowCount).
    int RowCount() const;
    // The text a cell shows (empty outside the rows and columns).
    QString CellText(int Row, int Column) const;
    // Pixel rectangle of a data row / a column title in the viewport.
    QRect RowRect(int Row) const;
    QRect TitleRect(int Column) const;

signals:
    // A column title was clicked.
    void TitleClick(tarnis::TField* Field);
    // A row was double-clicked, or Enter pressed.
    void RecordActivated();

protected:
    void paintEvent(QPaintEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
    void wheelEvent(QWheelEvent* Event) override;
    void scrollContentsBy(int Dx, int Dy) override;
    void changeEvent(QEvent* Event) override;

private:
    class TGridDataLink;
    struct TColumn;
    friend class TGridDataLink;

    void LinkActiveChanged();
    void LinkDataChanged();
    void UpdateRowCount();
    void UpdateScrollBars();
    void VerticalAction(int Action);
    // A column's text for the record the dataset's active buffer holds.
    static QString FieldText(const TColumn& Column);
    int RowHeight() const;
    int TitleHeight() const;
    int RowAt(int Y) const;
    int ColumnAt(int X) const;
    // Moves the dataset; a failure is shown, not thrown into Qt's event loop.
    void MoveBy(int Distance);

    std::unique_ptr<TGridDataLink> link_;
    std::vector<TColumn> columns_;
    bool updatingScrollBar_ = false;
    int wheelRemainder_ = 0; // angle delta not yet turned into a move
};

} // namespace tarnis
