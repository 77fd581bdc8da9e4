/*
 * Builds the launcher window's widgets by hand and connects its four buttons to the Launcher; the
 * fourth only hides the window. The Launcher's signals drive the bar value, disable "start now"
 * and swap the pause hint. The first show fetches the translated texts and starts the countdown,
 * while later shows after hiding leave it as it was. A system close runs the close action unless
 * finished was already emitted. The progress bar's mouse events are taken by the window's event
 * filter so the bar drags the frameless window.
 */
#include "StartWindow.h"

#include "Launcher.h"
#include "Translation.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <qdrawutil.h>

namespace {
constexpr int WindowWidth = 400;
constexpr int WindowHeight = 66;
constexpr int BarHeight = 35;
constexpr int ButtonSize = 25;
} // namespace

StartWindow::StartWindow(Launcher& launcher, const Translator& translator, QWidget* parent)
    : QWidget(parent, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool)
    , m_launcher(launcher)
    , m_translator(translator)
{
    setObjectName(QStringLiteral("StartApp"));
    setFixedSize(WindowWidth, WindowHeight);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(0xA6, 0xCA, 0xF0));
    setPalette(p);
    setAutoFillBackground(true);

    m_progres = new QProgressBar(this);
    m_progres->setObjectName(QStringLiteral("progres"));
    m_progres->setGeometry(0, 0, WindowWidth, BarHeight);
    // qMax keeps the range at 0..0 when the countdown is negative.
    m_progres->setRange(0, qMax(0, launcher.maximum()));
    m_progres->setValue(0);
    m_progres->setTextVisible(false);
    m_progres->installEventFilter(this);

    const QStyle::StandardPixmap icons[4]
        = { QStyle::SP_MediaPlay, QStyle::SP_MediaPause, QStyle::SP_DialogCloseButton, QStyle::SP_TitleBarMinButton };
    // Tooltips until the first show replaces them with translated texts.
    const char* designHints[4] = { "Porneşte", "Pauză", "Închide", "Ascunde" };
    for (int i = 0; i < 4; ++i) {
        auto* b = new QToolButton(this);
        b->setObjectName(QStringLiteral("AdvSmoothButton%1").arg(i + 1));
        // Button i sits at x = 4 + i * 28, which gives 4, 32, 60 and 88. Each is 25 pixels square
        // at y = 38, 3 pixels below the bar.
        b->setGeometry(4 + i * (ButtonSize + 3), BarHeight + 3, ButtonSize, ButtonSize);
        b->setIcon(style()->standardIcon(icons[i]));
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoRaise(false);
        b->setStyleSheet(QStringLiteral("QToolButton { background: #8DB2E3; border: 1px solid #6F8FB8; }"
                                        "QToolButton:hover { background: #FFA448; }"));
        setHint(b, QString::fromUtf8(designHints[i]));
        m_buttons[i] = b;
    }
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("AdvSmoothLabel1"));
    // labelLeft = 4 + 4 * 28 + 6 = 122, so the label is 400 - 122 - 4 = 274 pixels wide.
    const int labelLeft = 4 + 4 * (ButtonSize + 3) + 6;
    m_label->setGeometry(labelLeft, BarHeight + 3, WindowWidth - labelLeft - 4, ButtonSize);

    connect(m_buttons[0], &QToolButton::clicked, &launcher, &Launcher::AdvSmoothButton1Click);
    connect(m_buttons[1], &QToolButton::clicked, &launcher, &Launcher::AdvSmoothButton2Click);
    connect(m_buttons[2], &QToolButton::clicked, &launcher, &Launcher::AdvSmoothButton3Click);
    connect(m_buttons[3], &QToolButton::clicked, this, &QWidget::hide);
    connect(&launcher, &Launcher::positionChanged, m_progres,
        [this](int position) { m_progres->setValue(qMin(position, m_progres->maximum())); });
    connect(&launcher, &Launcher::startNowDisabled, this, [this] { m_buttons[0]->setEnabled(false); });
    connect(&launcher, &Launcher::pauseToggled, this, [this](bool paused) {
        // Shows one of two translated texts, chosen by whether the countdown is paused.
        setHint(
            m_buttons[1], m_translator.GetTranslation(paused ? QStringLiteral("ID0385") : QStringLiteral("ID0382")));
    });
    // Lets closeEvent skip the close action once the launcher has finished, so finished is not
    // emitted a second time.
    connect(&launcher, &Launcher::finished, this, [this] { m_finishing = true; });
}

void StartWindow::setHint(QToolButton* button, const QString& text)
{
    // The same text serves as tooltip and accessible name.
    button->setToolTip(text);
    button->setAccessibleName(text);
}

void StartWindow::placeOnScreen()
{
    // For a 1920-pixel-wide screen, x = (1920 - 402) / 2 = 759. For a work area 1040 pixels high,
    // y = (1040 - 66) / 2 = 487.
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        return;
    }
    // Centred with whole pixels: integer division truncates towards zero.
    move((screen->geometry().width() - (WindowWidth + 2)) / 2, (screen->availableGeometry().height() - height()) / 2);
}

void StartWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Any of these states means FormShow has already run.
    if (m_launcher.Timer1.isActive() || m_launcher.serverStarted() || m_launcher.paused()) {
        return; // shown again after hiding: the countdown goes on as it was
    }
    // One text id per button, in button order.
    const char* ids[4] = { "ID0159", "ID0160", "ID0161", "ID0162" };
    for (int i = 0; i < 4; ++i) {
        setHint(m_buttons[i], m_translator.GetTranslation(QString::fromLatin1(ids[i])));
    }
    m_label->setText(m_translator.GetTranslation(QStringLiteral("ID0163")));
    // The countdown begins only when the window is first shown.
    m_launcher.FormShow();
}

void StartWindow::closeEvent(QCloseEvent* event)
{
    // The system's close command ends the launcher without starting the server.
    if (!m_finishing) {
        m_launcher.AdvSmoothButton3Click();
    }
    // Always accepted. The application ends through finished, not through the last window closing.
    event->accept();
}

void StartWindow::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    QPainter painter(this);
    // A 1-pixel raised border around the whole window.
    qDrawShadePanel(&painter, rect(), palette(), false, 1);
}

bool StartWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_progres) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(event);
            // If the window is at (700, 400) and the press is at (750, 410), the offset is (-50,
            // -10). Moving the cursor to (800, 500) places the window at (750, 490), keeping the
            // grabbed point under the cursor.
            m_dragOffset = pos() - e->globalPosition().toPoint();
            m_dragActive = true;
            // Consumed, so the bar itself never gets the press.
            return true;
        }
        case QEvent::MouseMove:
            if (m_dragActive) {
                move(static_cast<QMouseEvent*>(event)->globalPosition().toPoint() + m_dragOffset);
                return true;
            }
            // Without a preceding press, moves go on to normal handling.
            break;
        case QEvent::MouseButtonRelease:
            // A release ends any drag and is consumed, even if no press was seen.
            m_dragActive = false;
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}
