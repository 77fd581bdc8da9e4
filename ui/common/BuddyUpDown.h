#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

// A pair of arrow buttons bound to an edit (its buddy), as a numeric up-down:
// the position lies in [minimum, maximum]; setting a position that differs from
// the last one set writes it into the edit; reading the position reads the
// number in the edit (the last position set while the edit holds no number).
// So an edit whose text was set directly keeps that text when the same
// position is set again.
class BuddyUpDown : public QWidget
{
    Q_OBJECT
public:
    BuddyUpDown(QLineEdit* buddy, int minimum, int maximum, QWidget* parent = nullptr);

    QLineEdit* buddy() const { return m_buddy; }
    int minimum() const { return m_minimum; }
    int maximum() const { return m_maximum; }

    int position() const;
    void setPosition(int position);
    // One arrow click: the position read from the edit, moved by `steps`.
    void stepBy(int steps);

    QToolButton* upButton() const { return m_up; }
    QToolButton* downButton() const { return m_down; }

signals:
    void positionChanged(int position);

private:
    QLineEdit* m_buddy;
    QToolButton* m_up;
    QToolButton* m_down;
    int m_minimum;
    int m_maximum;
    int m_position;
};
