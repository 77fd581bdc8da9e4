#pragma once

#include <QTableView>

class RecordGridModel;

// The record grid (DBGrid1): a read-only table over RecordGridModel. It sizes
// the columns from their widths in
// characters, paints the selected cell in the selection colours and the "Tip
// apel" icon over its whole cell, forwards title clicks to the model's sort and
// follows the model's requests to move to a row. Once it has been shown, it tells
// the model whether it is on the screen: hidden, or in a minimised window, it
// takes in no writes until it is back. Everything else is the model's.
class RecordGridView : public QTableView
{
    Q_OBJECT
public:
    explicit RecordGridView(RecordGridModel* model, QWidget* parent = nullptr);

    RecordGridModel* gridModel() const { return m_model; }
    // Column widths from the model (the "Field1".."Field8" settings).
    void applyColumnWidths();
    // The grid's own font and text colour become those of the first row style
    // (the voice messages'), as the start-up reads them; rows and columns fit it.
    void applyRowFont();
    // The current row; -1 when none.
    int currentRow() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void moveToRow(int row);
    void tellShown();

    RecordGridModel* m_model;
    QWidget* m_window = nullptr; // the window whose state is followed
    bool m_everShown = false;
};
