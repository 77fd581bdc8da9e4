/*
 * Builds a fixed-size dialog with the program's icon, name and version and two address labels in a
 * raised panel, above a centred OK button that accepts it. The dialog filters events for the icon
 * and both address labels, and turns a left-button release on any of them into a call of openUrl.
 * setVersionWord() rewrites only the version label.
 */
#include "AboutBox.h"

#include "DialogStyle.h"
#include "WaitWindow.h"

#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

// The window has only a title bar and a close button, with a fixed-size hint; together with
// setFixedSize() this keeps the box from being resized.
AboutBox::AboutBox(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , openUrl([](const QUrl& url) { return QDesktopServices::openUrl(url); })
{
    setObjectName(QStringLiteral("Aboutbox"));
    setWindowTitle(QStringLiteral("Despre ..."));
    setFixedSize(560, 415);
    DialogStyle::applyWindowBackground(this);

    auto* panel = new QFrame;
    panel->setObjectName(QStringLiteral("Panel1"));
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setFrameShadow(QFrame::Raised);

    m_icon = new QLabel;
    m_icon->setObjectName(QStringLiteral("ProgramIcon"));
    m_icon->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(32, 32));
    m_icon->setFixedSize(32, 32);
    m_icon->setCursor(Qt::PointingHandCursor);
    // The icon shows no text, so the web address serves as its accessible name, naming what a
    // click on it opens.
    m_icon->setAccessibleName(QString::fromLatin1(WebAddress));

    m_productName = new QLabel(QStringLiteral("Voice Mail Ravik"));
    m_productName->setObjectName(QStringLiteral("ProductName"));
    QFont nameFont(QStringLiteral("Arial Black"));
    nameFont.setPixelSize(24);
    nameFont.setBold(true);
    m_productName->setFont(nameFont);

    m_version = new QLabel(QStringLiteral("Versiunea 2.6.1"));
    m_version->setObjectName(QStringLiteral("Version"));

    m_web = new QLabel(QString::fromLatin1(WebAddress));
    m_web->setObjectName(QStringLiteral("Label1"));
    m_mail = new QLabel(QString::fromLatin1(MailAddress));
    m_mail->setObjectName(QStringLiteral("Label2"));
    // Both address labels are styled as links: underlined, blue and with a pointing-hand cursor.
    for (QLabel* link : { m_web, m_mail }) {
        QFont f = link->font();
        f.setUnderline(true);
        link->setFont(f);
        link->setCursor(Qt::PointingHandCursor);
        QPalette p = link->palette();
        p.setColor(QPalette::WindowText, QColor(0x00, 0x00, 0xC0));
        link->setPalette(p);
    }
    // Only these three labels send clicks to eventFilter(). Any new clickable label needs its own
    // installEventFilter().
    for (QLabel* clickable : { m_icon, m_web, m_mail }) {
        clickable->installEventFilter(this);
    }

    auto* heading = new QHBoxLayout;
    heading->addWidget(m_icon, 0, Qt::AlignTop);
    auto* nameColumn = new QVBoxLayout;
    nameColumn->addWidget(m_productName);
    nameColumn->addWidget(m_version);
    heading->addLayout(nameColumn, 1);
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->addLayout(heading);
    // The stretch pushes both addresses to the bottom of the panel, under the heading.
    panelLayout->addStretch(1);
    panelLayout->addWidget(m_web);
    panelLayout->addWidget(m_mail);

    m_ok = new QPushButton(QStringLiteral("Bine"));
    m_ok->setObjectName(QStringLiteral("AdvSmoothButton1"));
    // Not auto-default, so the button does not become the default just by taking focus.
    m_ok->setAutoDefault(false);
    m_ok->setMinimumSize(110, 30);
    DialogStyle::applyButtonStyle(m_ok);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(panel, 1);
    layout->addWidget(m_ok, 0, Qt::AlignHCenter);
}

void AboutBox::setVersionWord(const QString& word)
{
    m_version->setText(word + QLatin1String(WaitWindow::VersionSuffix));
}

bool AboutBox::eventFilter(QObject* watched, QEvent* event)
{
    // Acts only when the left button is released. A press or a right click passes on to QDialog
    // unchanged.
    if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        QUrl url;
        if (watched == m_icon || watched == m_web) {
            url = QUrl(QString::fromLatin1(WebAddress));
        } else if (watched == m_mail) {
            // The mail label opens a mailto: URL built from the same address it shows.
            url = QUrl(QStringLiteral("mailto:") + QString::fromLatin1(MailAddress));
        }
        if (!url.isEmpty()) {
            if (openUrl) {
                openUrl(url);
            }
            // The click is consumed whether or not openUrl is set and whatever it returns.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
