/*
 * Builds the server's main window on top of ServerCore. The actions are made first, then the
 * ribbon pages and tray menu that reuse them, the four status panels and the dialogs. After that
 * the window mirrors the core's signals (panel text, title, language, show requests) and passes
 * operator commands and window events (show, activate, minimise, close) back to the core. Closing
 * goes through the core's FormCloseQuery, which may ask for a login through the login dialog.
 * m_closed lets any close after the first accepted one pass straight through.
 */
#include "MainWindow.h"

#include "EventLogWindow.h"
#include "LanguageApplier.h"
#include "LoginDialog.h"
#include "OptionsDialog.h"
#include "OtherSettingsDialog.h"
#include "ServerCore.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QToolButton>
#include <QWindowStateChangeEvent>

namespace {
// A ribbon page: captioned groups of tool buttons side by side.
QWidget* ribbonPage(const QList<QPair<QString, QList<QAction*>>>& groups)
{
    // Each group becomes a column: its buttons in a row above a centred caption. The layouts
    // reparent every widget into page, so whoever takes page owns them all.
    auto* page = new QWidget;
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(4, 2, 4, 2);
    for (const auto& group : groups) {
        auto* box = new QWidget;
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(2, 0, 2, 0);
        auto* buttons = new QHBoxLayout;
        for (QAction* action : group.second) {
            // setDefaultAction ties the button to the action, so its text, icon, enabled state and
            // trigger follow the action, including later translations.
            auto* button = new QToolButton;
            button->setDefaultAction(action);
            button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
            button->setAutoRaise(true);
            button->setMinimumWidth(72);
            buttons->addWidget(button);
        }
        column->addLayout(buttons);
        auto* caption = new QLabel(group.first);
        caption->setAlignment(Qt::AlignCenter);
        column->addWidget(caption);
        row->addWidget(box);
    }
    // The trailing stretch keeps the groups packed to the left instead of spread across the page.
    row->addStretch(1);
    return page;
}
} // namespace

// Order matters here: the actions must exist before the ribbon and the Action13 connection, the
// options dialog before the dialog that becomes its child, and the actions again before the tray
// menu takes them.
MainWindow::MainWindow(ServerCore& core, QWidget* parent)
    : QMainWindow(parent)
    , m_core(core)
{
    setWindowTitle(core.applicationTitle());
    resize(1024, 700);
    buildActions();
    buildRibbon();
    buildStatusBar();
    m_eventLog = new EventLogWindow(this);
    m_login = new LoginDialog(this);
    m_optiuni = new OptionsDialog(core.options, core.globals, core.settings(), core.paths, this);
    // Action13 is connected here rather than in buildActions because it needs m_optiuni, which
    // does not exist when the actions are built.
    connect(Action13, &QAction::triggered, this, [this] { m_optiuni->exec(); });
    m_alteSetari = new OtherSettingsDialog(core.settings(), core.globals, m_optiuni);
    m_optiuni->setOtherSettingsDialog(m_alteSetari);
    buildTray();

    connect(&core, &ServerCore::panelChanged, this, [this](int panel, const QString& text) {
        // Only panels 0 to 3 exist, as made by buildStatusBar; any other index from the core is
        // ignored.
        if (panel >= 0 && panel < 4) {
            m_panels[panel]->setText(text);
        }
    });
    connect(&core, &ServerCore::titleChanged, this, [this](const QString& title) {
        setWindowTitle(title);
        QApplication::setApplicationDisplayName(title);
        if (m_tray) {
            m_tray->setToolTip(title);
        }
    });
    // The texts are applied again over the whole window tree each time; the actions are found too
    // because make parents them to this window.
    connect(&core, &ServerCore::languageApplied, this, [this] { applyTranslations(this, m_core.translator()); });
    connect(&core, &ServerCore::maximiseRequested, this, [this] { showMaximized(); });
    connect(&core, &ServerCore::minimiseRequested, this, [this] { showMinimized(); });
    connect(&core, &ServerCore::bringToFrontRequested, this, [this] {
        // showNormal runs only for a minimised or hidden window, so a maximised window keeps its
        // state while it is raised.
        if (isMinimized() || isHidden()) {
            showNormal();
        }
        raise();
        activateWindow();
    });
    connect(qApp, &QApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        // This fires whenever the application as a whole becomes active, not only this window, and
        // each time hands FormActivate to the core.
        if (state == Qt::ApplicationActive) {
            m_core.FormActivate();
        }
    });
    // Timer2 is started only after the window and all its connections exist.
    core.Timer2.start();
}

MainWindow::~MainWindow() = default;

void MainWindow::buildActions()
{
    // Each action is parented to the window and added to it, so its shortcut works while the
    // window has focus and applyTranslations finds it as a child. The Romanian caption stays until
    // a translation for the id replaces it.
    auto make = [this](const QString& text, const char* translationId, QStyle::StandardPixmap icon) {
        auto* a = new QAction(style()->standardIcon(icon), text, this);
        a->setProperty("translationId", QString::fromLatin1(translationId));
        addAction(a);
        return a;
    };
    Action1 = make(QStringLiteral("Deschide"), "ID0001", QStyle::SP_DialogOpenButton);
    Action2 = make(QStringLiteral("Închide"), "ID0002", QStyle::SP_DialogCloseButton);
    Action3 = make(QStringLiteral("Ieşire"), "ID0003", QStyle::SP_TitleBarCloseButton);
    Action4 = make(QStringLiteral("Căsuţe vocale"), "ID0004", QStyle::SP_DirHomeIcon);
    Action6 = make(QStringLiteral("Arată"), "ID0008", QStyle::SP_TitleBarNormalButton);
    Action7 = make(QStringLiteral("Ascunde"), "ID0009", QStyle::SP_TitleBarMinButton);
    Action12 = make(QStringLiteral("Utilizatori"), "ID0005", QStyle::SP_FileDialogDetailedView);
    Action13 = make(QStringLiteral("Opţiuni"), "ID0006", QStyle::SP_FileDialogContentsView);
    Action14 = make(QStringLiteral("Despre"), "ID0007", QStyle::SP_MessageBoxInformation);
    Action23 = make(QStringLiteral("Personalizare limbă"), "ID0023", QStyle::SP_FileDialogListView);
    Action25 = make(QStringLiteral("Evenimente"), "ID0223", QStyle::SP_FileDialogInfoView);

    // Dialogs that are not part of this build yet stay disabled.
    for (QAction* a : {Action1, Action2, Action4, Action12, Action14, Action23}) {
        a->setEnabled(false);
    }

    // The core's Action3Execute runs first; close() then still goes through closeEvent and its
    // close query, so the window may stay open.
    connect(Action3, &QAction::triggered, this, [this] {
        m_core.Action3Execute();
        close();
    });
    connect(Action6, &QAction::triggered, this, &MainWindow::Action6Execute);
    connect(Action7, &QAction::triggered, this, &MainWindow::Action7Execute);
    connect(Action25, &QAction::triggered, this, &MainWindow::Action25Execute);
}

void MainWindow::buildRibbon()
{
    // The ribbon's height is capped at 120 and a stretch sits below it, which keeps the ribbon at
    // the top of the otherwise empty central area.
    m_ribbon = new QTabWidget;
    m_ribbon->setDocumentMode(true);
    m_ribbon->setMaximumHeight(120);
    m_ribbon->addTab(ribbonPage({{QStringLiteral("Autentificare"), {Action1, Action2, Action3}}}),
                     QStringLiteral("Autentificare"));
    m_ribbon->addTab(ribbonPage({{QStringLiteral("Afişare"), {Action6, Action7}},
                                 {QStringLiteral("Setări"), {Action4, Action12, Action13, Action23, Action25}}}),
                     QStringLiteral("Setări"));
    m_ribbon->addTab(ribbonPage({{QStringLiteral("Despre"), {Action14}}}), QStringLiteral("Despre"));

    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_ribbon);
    layout->addStretch(1);
    setCentralWidget(central);
}

void MainWindow::buildStatusBar()
{
    // Date, time, user and state panels; all but the last are centred and fixed.
    const int widths[3] = {120, 100, 300};
    // There are four panels but widths has three entries: index 3 always takes the else branch,
    // and its stretch factor of 1 lets it fill the rest of the bar.
    for (int i = 0; i < 4; ++i) {
        m_panels[i] = new QLabel;
        if (i < 3) {
            m_panels[i]->setAlignment(Qt::AlignCenter);
            m_panels[i]->setMinimumWidth(widths[i]);
            statusBar()->addWidget(m_panels[i]);
        } else {
            m_panels[i]->setMinimumWidth(50);
            statusBar()->addWidget(m_panels[i], 1);
        }
    }
}

void MainWindow::buildTray()
{
    m_trayMenu = new QMenu(this);
    m_trayMenu->addAction(Action6);
    m_trayMenu->addAction(Action7);
    m_trayMenu->addAction(Action14);
    m_trayMenu->addSeparator();
    m_trayMenu->addAction(Action3);
    // The menu is made even without a tray, so m_trayMenu is never null; m_tray stays null, and
    // hideToTray and trayAvailable test for that.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        return; // without a tray the window is minimised instead of hidden
    }
    m_tray = new QSystemTrayIcon(style()->standardIcon(QStyle::SP_ComputerIcon), this);
    m_tray->setToolTip(m_core.applicationTitle());
    m_tray->setContextMenu(m_trayMenu);
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // On a double click the stays-on-top flag is set briefly so the window comes over the
        // others, then cleared. Changing window flags hides a widget in Qt, so the final show()
        // makes it visible again.
        if (reason == QSystemTrayIcon::DoubleClick) {
            setWindowFlag(Qt::WindowStaysOnTopHint, true);
            showNormal();
            raise();
            activateWindow();
            setWindowFlag(Qt::WindowStaysOnTopHint, false);
            show();
        }
    });
    m_tray->show();
}

bool MainWindow::trayAvailable() const
{
    return m_tray != nullptr;
}

QString MainWindow::statusPanelText(int panel) const
{
    // Uses the same 0 to 3 range as the panelChanged handler; an index outside it yields an empty
    // string.
    return panel >= 0 && panel < 4 ? m_panels[panel]->text() : QString();
}

void MainWindow::Action6Execute()
{
    showNormal();
    raise();
    activateWindow();
}

void MainWindow::Action7Execute()
{
    showMinimized();
}

void MainWindow::Action25Execute()
{
    m_eventLog->exec();
}

void MainWindow::hideToTray()
{
    // Hiding is only safe when a tray icon can bring the window back.
    if (m_tray && (m_core.options.CloseInTray || m_core.options.StartInTray)) {
        // Called from changeEvent after a minimise; when the tray or both options are missing, the
        // window simply stays minimised.
        hide();
    }
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    m_core.FormShow();
}

void MainWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // Only a state change that ends minimised hides the window; restoring or maximising leaves it
    // alone.
    if (event->type() == QEvent::WindowStateChange && isMinimized()) {
        hideToTray();
    }
}

void MainWindow::forceClose()
{
    // ForcedClose is set before close(), so it is already in place when closeEvent hands the
    // decision to FormCloseQuery.
    m_core.globals.ForcedClose = true;
    close();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // After the first accepted close, any further close event, such as those raised while the
    // application quits, is accepted without asking the core again.
    if (m_closed) {
        event->accept();
        return;
    }
    // The lambda is how the core can ask for credentials, and the core decides whether to call it.
    // It returns the user and password only when the login dialog was accepted and reports the
    // login as accepted; otherwise it returns nullopt.
    const CloseDecision d = m_core.FormCloseQuery([this]() -> std::optional<std::pair<QString, QString>> {
        if (m_login->exec() == QDialog::Accepted && m_login->LoginAccepted()) {
            return std::make_pair(m_login->LoginUser(), m_login->LoginPassword());
        }
        return std::nullopt;
    });
    if (!d.allow) {
        event->ignore();
        return;
    }
    // m_closed is set before FormClose and quit(), so any close event they cause takes the early
    // path above.
    m_closed = true;
    m_core.FormClose();
    if (m_tray) {
        m_tray->hide();
    }
    event->accept();
    qApp->quit();
}
