#pragma once

#include <QDialog>

class QPlainTextEdit;
class QPushButton;

// The window of the event log: a read-only view of EventLog's lines with a
// button that empties the log and one that closes the window. It follows the
// log while it exists, so lines written while it is hidden are there when it opens.
// Opens maximised (filling the screen where nothing maximises it); the main
// window shows it modally.
class EventLogWindow : public QDialog
{
    Q_OBJECT
public:
    // The size before it is maximised: a whole line of the log fits.
    static constexpr int OpenWidth = 800;
    static constexpr int OpenHeight = 400;

    explicit EventLogWindow(QWidget* parent = nullptr);

    // Captions for the active language (design texts until then).
    void setTexts(const QString& caption, const QString& clearText, const QString& closeText);

    QPlainTextEdit* memo() const { return m_memo; }
    QPushButton* clearButton() const { return m_clearButton; }
    QPushButton* closeButton() const { return m_closeButton; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void clearLog();

    QPlainTextEdit* m_memo;
    QPushButton* m_clearButton;
    QPushButton* m_closeButton;
};
