#pragma once

#include <QPoint>
#include <QWidget>

class Launcher;
class QLabel;
class QProgressBar;
class QToolButton;
class Translator;

// The launcher's window: borderless, always on top, no taskbar button, 400 x 66.
// It shows the countdown of `Launcher` and forwards its four buttons; the
// progress bar drags the window. Texts come from `translator` when shown.
class StartWindow : public QWidget
{
    Q_OBJECT
public:
    StartWindow(Launcher& launcher, const Translator& translator, QWidget* parent = nullptr);

    QProgressBar* progres() const { return m_progres; }
    // 1 start now, 2 pause/resume, 3 close, 4 hide.
    QToolButton* button(int n) const { return n >= 1 && n <= 4 ? m_buttons[n - 1] : nullptr; }
    QLabel* caption() const { return m_label; }

    // Centred across the screen's width and its work area's height.
    void placeOnScreen();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setHint(QToolButton* button, const QString& text);

    Launcher& m_launcher;
    const Translator& m_translator;
    QProgressBar* m_progres = nullptr;
    QToolButton* m_buttons[4] = {};
    QLabel* m_label = nullptr;
    bool m_dragActive = false; // WindowDragActive
    QPoint m_dragOffset; // WindowDragOffset: window position minus cursor position
    bool m_finishing = false;
};
