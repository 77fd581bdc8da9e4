/*
 * Shows EventLog's lines in a read-only memo above two buttons: one clears the shared log and one
 * closes the window. refresh() rebuilds the whole text from EventLog and scrolls to the end. It
 * runs on every show, after a clear, and on each change signal while the window is visible.
 */
#include "EventLogWindow.h"

#include "DialogStyle.h"
#include "EventLog.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

// Custom hints give the title bar a system menu, a maximise button and a close button.
EventLogWindow::EventLogWindow(QWidget* parent)
    : QDialog(parent,
        Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
            | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint)
    , m_memo(new QPlainTextEdit(this))
    , m_clearButton(new QPushButton(this))
    , m_closeButton(new QPushButton(this))
{
    setObjectName(QStringLiteral("ErrorLog"));
    DialogStyle::applyWindowBackground(this);

    m_memo->setObjectName(QStringLiteral("Memo1"));
    // The vertical scroll bar always shows, so the text width does not jump when the log grows
    // past one screen.
    m_memo->setReadOnly(true);
    m_memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(13);
    font.setBold(true);
    m_memo->setFont(font);
    QPalette memoPalette = m_memo->palette();
    memoPalette.setColor(QPalette::Base, DialogStyle::fromBgr(0xFAEADC));
    memoPalette.setColor(QPalette::Text, Qt::black);
    m_memo->setPalette(memoPalette);

    m_clearButton->setObjectName(QStringLiteral("AdvSmoothButton1"));
    m_closeButton->setObjectName(QStringLiteral("AdvSmoothButton2"));
    // Both buttons get the same fixed size and style. Neither is auto-default, so focus alone does
    // not make either one the default.
    for (QPushButton* button : { m_clearButton, m_closeButton }) {
        button->setFixedSize(120, 30);
        button->setAutoDefault(false);
        DialogStyle::applyButtonStyle(button);
    }
    connect(m_clearButton, &QPushButton::clicked, this, &EventLogWindow::clearLog);
    connect(m_closeButton, &QPushButton::clicked, this, &EventLogWindow::close);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_clearButton);
    buttons->addWidget(m_closeButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_memo, 1);
    layout->addLayout(buttons);

    setTexts(QStringLiteral(" Monitor evenimente"), QStringLiteral("Şterge"), QStringLiteral("Închide"));
    // Room for a whole line where the window cannot be maximised; it opens maximised.
    resize(OpenWidth, OpenHeight);

    // The memo is rebuilt only while someone can see it; a hidden window catches up when shown.
    connect(&EventLog::instance(), &EventLog::changed, this, [this] {
        if (isVisible()) {
            refresh();
        }
    });
}

void EventLogWindow::setTexts(const QString& caption, const QString& clearText, const QString& closeText)
{
    setWindowTitle(caption);
    m_clearButton->setText(clearText);
    m_closeButton->setText(closeText);
}

void EventLogWindow::showEvent(QShowEvent* event)
{
    // The text is filled in before the base show and the maximise, so lines written while the
    // window was hidden are in place before it appears.
    refresh();
    QDialog::showEvent(event);
    DialogStyle::openMaximised(this);
}

void EventLogWindow::refresh()
{
    const QStringList lines = EventLog::instance().lines();
    m_memo->setPlainText(lines.join(QLatin1Char('\n')));
    // After setPlainText() the bar's maximum covers the new text; moving to it brings the last
    // line into view.
    m_memo->verticalScrollBar()->setValue(m_memo->verticalScrollBar()->maximum());
}

void EventLogWindow::clearLog()
{
    EventLog::instance().clear();
    // Rebuilt at once, so the memo empties without waiting for any signal.
    refresh();
}
