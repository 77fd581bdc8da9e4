#include "MainWindow.h"

#include "AboutBox.h"
#include "CallLog.h"
#include "CommandRights.h"
#include "Database.h"
#include "DialogStyle.h"
#include "EventLog.h"
#include "EventLogWindow.h"
#include "ExportCommands.h"
#include "FilterCommand.h"
#include "LanguageApplier.h"
#include "LoginDialog.h"
#include "MailboxCommands.h"
#include "OptionsDialog.h"
#include "OtherSettingsDialog.h"
#include "PlaybackController.h"
#include "QtTexts.h"
#include "RecordGridModel.h"
#include "RecordGridView.h"
#include "RecordStore.h"
#include "RestartDialog.h"
#include "ServerCore.h"
#include "SettingKeys.h"
#include "SettingsStore.h"
#include "SingleInstance.h"
#include "SinkAudioPlayer.h"
#include "Translation.h"
#include "TranslationEditor.h"
#include "TrayWatch.h"
#include "UsersDialog.h"
#include "UsersRecordSet.h"
#include "WindowManager.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QWindowStateChangeEvent>

namespace {
// A ribbon page: captioned groups of tool buttons side by side. `buttonNames` and
// `captionNames` name the buttons and the group captions in order; empty names are skipped.
QWidget* ribbonPage(const QList<QPair<QString, QList<QAction*>>>& groups, const QStringList& buttonNames = {},
    const QStringList& captionNames = {})
{
    auto* page = new QWidget;
    int made = 0;
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(4, 2, 4, 2);
    for (const auto& group : groups) {
        auto* box = new QWidget;
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(2, 0, 2, 0);
        auto* buttons = new QHBoxLayout;
        for (QAction* action : group.second) {
            auto* button = new QToolButton;
            button->setDefaultAction(action);
            button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
            button->setAutoRaise(true);
            button->setMinimumWidth(72);
            if (made < buttonNames.size() && !buttonNames.at(made).isEmpty()) {
                button->setObjectName(buttonNames.at(made));
            }
            ++made;
            buttons->addWidget(button);
        }
        column->addLayout(buttons);
        auto* caption = new QLabel(group.first);
        caption->setAlignment(Qt::AlignCenter);
        const qsizetype g = row->count(); // groups made so far
        if (g < captionNames.size() && !captionNames.at(g).isEmpty()) {
            caption->setObjectName(captionNames.at(g));
        }
        column->addWidget(caption);
        row->addWidget(box);
    }
    row->addStretch(1);
    return page;
}
} // namespace

namespace {
// Keeps a dialog above the window it belongs to: without a window manager
// nothing stacks a newly mapped dialog above its transient parent, and a
// raise of the main window would bury the modal dialog that blocks it.
class DialogsInFront : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show && event->type() != QEvent::WindowActivate) {
            return false;
        }
        auto* w = qobject_cast<QWidget*>(watched);
        if (!w || !w->isWindow()) {
            return false;
        }
        if (event->type() == QEvent::Show && w->windowType() == Qt::Dialog && w->parentWidget()) {
            // A dialog that may grow is at least as wide as its title in the
            // title bar, beside the bar's icon and buttons.
            const int needs = MainWindow::titleBarWidth(w);
            if (w->width() < needs && w->maximumWidth() >= needs && w->minimumWidth() != w->maximumWidth()) {
                w->resize(needs, w->height());
            }
            QTimer::singleShot(0, w, [w] {
                if (w->isVisible()) {
                    w->raise();
                }
            });
        } else if (event->type() == QEvent::WindowActivate) {
            // Only the window a modal dialog belongs to: a popup of the dialog
            // itself (a combo box's list) must stay above it.
            QWidget* modal = QApplication::activeModalWidget();
            if (modal && modal != w && modal->isVisible() && modal->parentWidget()
                && modal->parentWidget()->window() == w) {
                QTimer::singleShot(0, modal, [modal] { modal->raise(); });
            }
        }
        return false;
    }
};
} // namespace

MainWindow::MainWindow(ServerCore& core, QWidget* parent)
    : QMainWindow(parent)
    , m_core(core)
{
    setObjectName(QStringLiteral("Velmoranto"));
    setWindowTitle(core.applicationTitle());
    qApp->installEventFilter(new DialogsInFront(this));
    resize(1024, 700);
    buildActions();
    buildGrid();
    buildRibbon();
    buildPlayback();
    buildStatusBar();
    m_eventLog = new EventLogWindow(this);
    m_login = new LoginDialog(this);
    m_optiuni = new OptionsDialog(core.options, core.globals, core.settings(), core.paths, this);
    m_about = new AboutBox(this);
    connect(Action14, &QAction::triggered, m_about, &QDialog::exec);
    m_translate = new TranslationEditor(
        core.translator(), core.globals, core.settings(), [this] { m_core.SchimbaLimba(); }, this);
    connect(Action23, &QAction::triggered, m_translate, &QDialog::exec);
    connect(Action13, &QAction::triggered, this, [this] { m_optiuni->exec(); });
    m_alteSetari = new OtherSettingsDialog(core.settings(), core.globals, m_optiuni);
    m_optiuni->setOtherSettingsDialog(m_alteSetari);
    m_users = new UsersDialog(QString::fromLatin1(Database::MainConnection), this);
    m_users->recordSet().setTranslator(&m_core.translator());
    connect(Action12, &QAction::triggered, this, [this] {
        m_users->setRightAlignment(m_core.globals.RightAlignment);
        m_users->setWindowState(m_users->windowState() | Qt::WindowMaximized);
        m_users->exec();
    });
    connect(m_optiuni, &OptionsDialog::gridStyleChanged, this, [this] {
        m_gridModel->stylesChanged();
        m_grid->applyColumnWidths();
    });
    m_restart = new RestartDialog(core.restartSchedule(), this);
    m_optiuni->setRestartDialog(m_restart);
    connect(&core, &ServerCore::forcedCloseRequested, this, &MainWindow::forceClose);
    m_mailboxes = new MailboxCommands(core, this);
    connect(Action4, &QAction::triggered, m_mailboxes, &MailboxCommands::Action4Execute);
    buildRecordCommands();
    canMinimise = [] { return WindowManager::canMinimise(); };
    m_trayWatch = new TrayWatch(this);
    trayPresent = [this] { return m_trayWatch->present(); };
    buildTray();

    connect(&core, &ServerCore::panelChanged, this, &MainWindow::setPanelText);
    // The program's title names the main window until the language gives it its
    // caption, and the tray icon. It is no application display name, which Qt
    // would append to every window's caption on the desktop.
    connect(&core, &ServerCore::titleChanged, this, [this](const QString& title) {
        setWindowTitle(title);
        if (m_tray) {
            m_tray->setToolTip(title);
        }
    });
    connect(&core, &ServerCore::languageApplied, this, &MainWindow::SchimbaLimba);
    // Maximising brings a window back on screen: one hidden in the tray or left
    // minimised (no tray) stays where the operator put it.
    connect(&core, &ServerCore::maximiseRequested, this, [this] {
        if (isVisible() && !isMinimized()) {
            showMaximized();
            // Where nothing honours the request (no window manager) the window
            // takes the screen's available area itself.
            QTimer::singleShot(
                DialogStyle::MaximiseCheckMs, this, [this] { DialogStyle::fillScreenIfNotMaximised(this); });
        }
    });
    connect(&core, &ServerCore::minimiseRequested, this, &MainWindow::minimise);
    connect(&core, &ServerCore::bringToFrontRequested, this, [this] {
        if (isMinimized() || isHidden()) {
            showNormal();
        }
        raise();
        activateWindow();
    });
    connect(&core, &ServerCore::rightsChanged, this, &MainWindow::applyRights);
    // Queued: the dialog's own event loop must not run inside the automatic login's tick.
    connect(&core, &ServerCore::loginDialogRequested, this, &MainWindow::Action1Execute, Qt::QueuedConnection);
    // The start-up reads the record view once, when it asks for it; what the
    // rights ask for before is only kept. A start-up that stops early lets go too.
    connect(&core, &ServerCore::startupBegan, this, [this] { m_gridModel->setHeld(true); });
    connect(&core, &ServerCore::recordViewRequested, this, [this] {
        if (Action22->isChecked()) {
            m_gridModel->showMonitor(m_core.globals.UserExtension, false);
        }
        m_gridModel->setHeld(false);
    });
    connect(&core, &ServerCore::startupFinished, this, [this] { m_gridModel->setHeld(false); });
    connect(&core, &ServerCore::gridStyleChanged, this, [this] {
        m_gridModel->stylesChanged();
        m_grid->applyRowFont();
    });
    // Writes to `Records` (intake, call log) and their trims refresh the monitor a
    // few times a second at most.
    connect(&core.callLog(), &CallLog::recordsChanged, this, &MainWindow::refreshMonitor);
    connect(&core.recordStore(), &RecordStore::recordsPacked, this, &MainWindow::refreshMonitor);
    core.Timer2.start();
}

MainWindow::~MainWindow() = default;

void MainWindow::buildActions()
{
    auto make = [this](const char* name, const QString& text, const char* translationId, QStyle::StandardPixmap icon) {
        auto* a = new QAction(style()->standardIcon(icon), text, this);
        a->setObjectName(QString::fromLatin1(name));
        a->setProperty("translationId", QString::fromLatin1(translationId));
        addAction(a);
        return a;
    };
    Action1 = make("Action1", QStringLiteral("Deschide"), "ID0001", QStyle::SP_DialogOpenButton);
    Action2 = make("Action2", QStringLiteral("Închide"), "ID0002", QStyle::SP_DialogCloseButton);
    Action3 = make("Action3", QStringLiteral("Ieşire"), "ID0003", QStyle::SP_TitleBarCloseButton);
    Action4 = make("Action4", QStringLiteral("Căsuţe vocale"), "ID0004", QStyle::SP_DirHomeIcon);
    Action5 = make("Action5", QStringLiteral("Redare"), "ID0011", QStyle::SP_MediaPlay);
    Action6 = make("Action6", QStringLiteral("Arată"), "ID0008", QStyle::SP_TitleBarNormalButton);
    Action7 = make("Action7", QStringLiteral("Ascunde"), "ID0009", QStyle::SP_TitleBarMinButton);
    Action9 = make("Action9", QStringLiteral("Stop"), "ID0012", QStyle::SP_MediaStop);
    Action10 = make("Action10", QStringLiteral("Înainte"), "ID0013", QStyle::SP_MediaSeekForward);
    Action11 = make("Action11", QStringLiteral("Înapoi"), "ID0014", QStyle::SP_MediaSeekBackward);
    Action12 = make("Action12", QStringLiteral("Utilizatori"), "ID0005", QStyle::SP_FileDialogDetailedView);
    Action13 = make("Action13", QStringLiteral("Opţiuni"), "ID0006", QStyle::SP_FileDialogContentsView);
    Action14 = make("Action14", QStringLiteral("Despre"), "ID0007", QStyle::SP_MessageBoxInformation);
    Action15 = make("Action15", QStringLiteral("Salvează"), "ID0015", QStyle::SP_DialogSaveButton);
    Action16 = make("Action16", QStringLiteral("Filtrare"), "ID0016", QStyle::SP_FileDialogListView);
    Action17 = make("Action17", QStringLiteral("La început"), "ID0017", QStyle::SP_MediaSkipBackward);
    Action18 = make("Action18", QStringLiteral("La sfârşit"), "ID0018", QStyle::SP_MediaSkipForward);
    Action19 = make("Action19", QStringLiteral("Pauză"), "ID0019", QStyle::SP_MediaPause);
    Action20 = make("Action20", QStringLiteral("Volum +"), "ID0020", QStyle::SP_MediaVolume);
    Action21 = make("Action21", QStringLiteral("Volum -"), "ID0021", QStyle::SP_MediaVolumeMuted);
    Action22 = make("Action22", QStringLiteral("Monitor"), "ID0022", QStyle::SP_ComputerIcon);
    Action23 = make("Action23", QStringLiteral("Personalizare limbă"), "ID0023", QStyle::SP_FileDialogListView);
    Action24 = make("Action24", QStringLiteral("Exportă"), "ID0165", QStyle::SP_DriveFDIcon);
    Action25 = make("Action25", QStringLiteral("Evenimente"), "ID0223", QStyle::SP_FileDialogInfoView);
    Action16->setCheckable(true);
    Action22->setCheckable(true);
    Action22->setChecked(true);

    // Until the start-up applies the rights nobody is logged in.
    for (const QString& name : CommandRights::ruledCommands()) {
        if (auto* a = findChild<QAction*>(name, Qt::FindDirectChildrenOnly)) {
            a->setEnabled(CommandRights::enabled(name, RoleRights{}));
        }
    }

    connect(Action1, &QAction::triggered, this, &MainWindow::Action1Execute);
    connect(Action2, &QAction::triggered, this, [this] { m_core.Action2Execute(); });
    connect(Action3, &QAction::triggered, this, [this] {
        m_core.Action3Execute();
        close();
    });
    connect(Action6, &QAction::triggered, this, &MainWindow::Action6Execute);
    connect(Action7, &QAction::triggered, this, &MainWindow::Action7Execute);
    // The two view commands are toggles: a click and an assistive tool's "toggle"
    // both come as a change of the mark, which only setViewMarks() makes silently.
    connect(Action16, &QAction::toggled, this, [this] {
        if (!m_settingMarks) {
            Action16Execute();
        }
    });
    connect(Action22, &QAction::toggled, this, [this] {
        if (!m_settingMarks) {
            Action22Execute();
        }
    });
    connect(Action25, &QAction::triggered, this, &MainWindow::Action25Execute);
}

void MainWindow::buildGrid()
{
    m_gridModel = new RecordGridModel(m_core.globals, m_core.options, m_core.recordStore().mainConnection(), this);
    m_grid = new RecordGridView(m_gridModel);
    m_grid->setAccessibleName(QStringLiteral("Records"));
    m_grid->setProperty("translationNameId", QStringLiteral("ID0400"));
    m_grid->addActions(
        { Action5, Action19, Action9, Action17, Action11, Action10, Action18, Action15, Action16, Action22 });
    // Hidden and disabled until somebody logs in.
    m_grid->setEnabled(false);
    m_grid->hide();
    connect(m_grid, &QAbstractItemView::doubleClicked, this, &MainWindow::onGridDoubleClicked);
}

void MainWindow::buildPlayback()
{
    PlaybackController::Services services;
    services.fetch = [this](const QString& id, const QString& mailbox, const QString& ext) {
        return m_core.recordStore().get_file(id, mailbox, ext);
    };
    services.soundCard = [this] { return m_core.settings().GetParam_String(SettingKeys::SoundCard, QString()); };
    m_playback = new PlaybackController(std::make_unique<SinkAudioPlayer>(), m_core.translator(), services, this);

    const QList<QPair<QAction*, PlaybackController::Command>> commands{ { Action5, PlaybackController::Play },
        { Action19, PlaybackController::Pause }, { Action9, PlaybackController::Stop },
        { Action11, PlaybackController::Back }, { Action10, PlaybackController::Forward },
        { Action17, PlaybackController::ToStart }, { Action18, PlaybackController::ToEnd },
        { Action20, PlaybackController::VolumeUp }, { Action21, PlaybackController::VolumeDown } };
    for (const auto& [action, command] : commands) {
        connect(action, &QAction::triggered, m_playback, [this, command = command] {
            const QModelIndex current = m_grid->currentIndex();
            if (current.isValid() && current.row() < m_gridModel->rowCount()) {
                m_playback->setSelectedRow(m_gridModel->record(current.row()));
            } else {
                m_playback->clearSelectedRow();
            }
            m_playback->execute(command);
        });
    }
    connect(m_playback, &PlaybackController::commandsChanged, this, [this, commands] {
        for (const auto& [action, command] : commands) {
            action->setEnabled(m_playback->isEnabled(command));
        }
    });
    connect(m_playback, &PlaybackController::playingRecordChanged, m_gridModel, &RecordGridModel::setPlayingRecordId);
    connect(this, &MainWindow::playbackStopRequested, m_playback, &PlaybackController::stop);

    // The position and volume captions stand under the playback and volume
    // buttons, in place of the group names while something plays.
    QLabel* captions[2] = {};
    for (QLabel* label : m_audioPage->findChildren<QLabel*>()) {
        if (label->text() == QLatin1String("Redare")) {
            captions[0] = label;
            label->setObjectName(QStringLiteral("AdvToolBar3"));
        } else if (label->text() == QLatin1String("Volum")) {
            captions[1] = label;
            label->setObjectName(QStringLiteral("AdvToolBar4"));
        }
    }
    connect(m_playback, &PlaybackController::captionsChanged, this, [this, captions] {
        const QString texts[2] = { m_playback->positionCaption(), m_playback->volumeCaption() };
        const QString names[2] = { m_core.translator().text(QStringLiteral("ID0401")),
            m_core.translator().text(QStringLiteral("ID0402")) };
        for (int i = 0; i < 2; ++i) {
            if (captions[i]) {
                captions[i]->setText(texts[i].isEmpty() ? names[i] : texts[i]);
            }
        }
    });
}

void MainWindow::buildRibbon()
{
    m_ribbon = new QTabWidget;
    m_ribbon->setDocumentMode(true);
    m_ribbon->setMaximumHeight(120);
    auto addPage = [this](QWidget* page, const QString& caption, const char* translationId) {
        page->setProperty("translationId", QString::fromLatin1(translationId));
        m_ribbon->addTab(page, caption);
        return page;
    };
    addPage(ribbonPage({ { QStringLiteral("Autentificare"), { Action1, Action2, Action3 } },
                           { QStringLiteral("Afişare"), { Action22, Action16 } } },
                { {}, {}, {}, QStringLiteral("AdvGlowButton15"), QStringLiteral("AdvGlowButton16") },
                { QStringLiteral("AdvToolBar1"), QStringLiteral("AdvToolBar2") }),
        QStringLiteral("Autentificare"), "ID0025");
    m_audioPage = addPage(ribbonPage({ { QStringLiteral("Înregistrări"), { Action22, Action16 } },
                                         { QStringLiteral("Redare"),
                                             { Action5, Action19, Action9, Action17, Action11, Action10, Action18 } },
                                         { QStringLiteral("Volum"), { Action20, Action21 } },
                                         { QStringLiteral("Fişiere"), { Action15, Action24 } } },
                              { QStringLiteral("AdvGlowButton3"), QStringLiteral("AdvGlowButton40") }),
        QStringLiteral("Fişiere audio"), "ID0026");
    addPage(ribbonPage({ { QStringLiteral("Afişare"), { Action6, Action7 } },
                           { QStringLiteral("Setări"), { Action4, Action12, Action13, Action23, Action25 } } },
                {}, { QStringLiteral("AdvToolBar5") }),
        QStringLiteral("Setări"), "ID0027");
    addPage(ribbonPage({ { QStringLiteral("Despre"), { Action14 } } }), QStringLiteral("Despre"), "ID0007");
    // Group captions without a binding of their own follow the language by these ids.
    const QHash<QString, const char*> groupIds{ { QStringLiteral("Înregistrări"), "ID0400" },
        { QStringLiteral("Redare"), "ID0401" }, { QStringLiteral("Volum"), "ID0402" },
        { QStringLiteral("Fişiere"), "ID0403" }, { QStringLiteral("Setări"), "ID0027" },
        { QStringLiteral("Despre"), "ID0007" } };
    for (QLabel* caption : m_ribbon->findChildren<QLabel*>()) {
        if (const char* id = groupIds.value(caption->text()); id && caption->objectName().isEmpty()) {
            caption->setProperty("translationId", QString::fromLatin1(id));
        }
    }

    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_ribbon);
    layout->addWidget(m_grid, 1);
    layout->addStretch(0);
    setCentralWidget(central);
}

void MainWindow::buildStatusBar()
{
    // Date, time, user and state panels; all but the last are centred and fixed.
    // A fixed size also spares the status bar a new layout at every tick of the
    // clock: only the panel itself is drawn again.
    const int widths[3] = { 120, 100, 300 };
    for (int i = 0; i < 4; ++i) {
        m_panels[i] = new QLabel;
        if (i < 3) {
            m_panels[i]->setAlignment(Qt::AlignCenter);
            m_panels[i]->setFixedSize(widths[i], m_panels[i]->sizeHint().height());
            m_panels[i]->setAutoFillBackground(true);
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
    connect(m_trayWatch, &TrayWatch::changed, this, &MainWindow::trayChanged);
    // Without a tray the icon waits for one, and a minimise keeps the window.
    if (trayPresent()) {
        makeTrayIcon();
    }
}

void MainWindow::makeTrayIcon()
{
    // Once made, Qt puts it again into a tray that comes back. Qt has the last
    // word on whether it can hold one here.
    if (m_tray || !QSystemTrayIcon::isSystemTrayAvailable()) {
        return;
    }
    m_tray = new QSystemTrayIcon(style()->standardIcon(QStyle::SP_ComputerIcon), this);
    m_tray->setToolTip(m_core.applicationTitle());
    m_tray->setContextMenu(m_trayMenu);
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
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

bool MainWindow::trayAvailable() const { return m_tray != nullptr; }

QString MainWindow::statusPanelText(int panel) const
{
    return panel >= 0 && panel < 4 ? m_panelTexts[panel] : QString();
}

bool MainWindow::onScreen() const { return isVisible() && !isMinimized(); }

void MainWindow::setPanelText(int panel, const QString& text)
{
    if (panel < 0 || panel >= 4) {
        return;
    }
    m_panelTexts[panel] = text;
    // The clock changes a panel every second: a window nobody sees is not
    // written to (a label's text also reaches the accessibility layer).
    if (onScreen()) {
        m_panels[panel]->setText(text);
    } else {
        m_panelsBehind = true;
    }
}

void MainWindow::showKeptPanels()
{
    if (!m_panelsBehind || !onScreen()) {
        return;
    }
    m_panelsBehind = false;
    for (int i = 0; i < 4; ++i) {
        if (m_panels[i]->text() != m_panelTexts[i]) {
            m_panels[i]->setText(m_panelTexts[i]);
        }
    }
}

int MainWindow::titleBarWidth(const QWidget* window)
{
    QFont font = window->font();
    font.setBold(true);
    return QFontMetrics(font).horizontalAdvance(window->windowTitle()) + TitleBarAllowance;
}

void MainWindow::Action6Execute()
{
    showNormal();
    raise();
    activateWindow();
}

MainWindow::HideStep MainWindow::hideStep(bool managerMinimises, bool tray, bool trayOption)
{
    if (managerMinimises) {
        return HideStep::Minimise;
    }
    // Where nothing minimises, a minimise request would leave the window on the
    // screen believing itself minimised (its status bar no longer written).
    return tray && trayOption ? HideStep::IntoTray : HideStep::Stay;
}

QString MainWindow::hideNotice(bool managerMinimises, bool tray, bool trayOption)
{
    if (tray && trayOption) {
        return {}; // into the tray
    }
    if (managerMinimises) {
        // Minimised; a tray option finds no tray to go on into.
        return trayOption ? QStringLiteral("ID0430") : QString();
    }
    // The window stays: for want of the tray it was to hide into, else because
    // nothing minimises it.
    return trayOption ? QStringLiteral("ID0860") : QStringLiteral("ID0960");
}

void MainWindow::Action7Execute() { minimise(); }

void MainWindow::minimise()
{
    const bool manager = canMinimise && canMinimise();
    const bool tray = trayPresent && trayPresent();
    const bool trayOption = m_core.options.CloseInTray || m_core.options.StartInTray;
    switch (hideStep(manager, tray, trayOption)) {
    case HideStep::Minimise:
        showMinimized();
        break;
    case HideStep::IntoTray:
        hideIntoTray();
        break;
    case HideStep::Stay:
        showNotice(hideNotice(manager, tray, trayOption));
        break;
    }
}

void MainWindow::hideIntoTray()
{
    makeTrayIcon(); // a tray that came since may have none yet (a late X11 tray says nothing)
    m_inTray = true;
    hide();
}

void MainWindow::trayChanged()
{
    if (m_closed) {
        return;
    }
    if (trayPresent && trayPresent()) {
        makeTrayIcon();
        return;
    }
    if (!m_inTray || !isHidden()) {
        return;
    }
    m_inTray = false;
    const bool manager = canMinimise && canMinimise();
    if (manager) {
        showMinimized();
        m_noTrayNoticeShown = true; // said here, not again at each minimise
    } else {
        showNormal();
    }
    showNotice(hideNotice(manager, false, true));
}

void MainWindow::Action25Execute() { m_eventLog->exec(); }

void MainWindow::Action1Execute()
{
    if (m_core.loggedIn()) {
        return;
    }
    m_login->setCredentialCheck({}, {});
    if (m_login->exec() == QDialog::Accepted && m_login->LoginAccepted()) {
        m_core.logIn(m_login->LoginUser(), m_login->LoginPassword());
    }
}

void MainWindow::Action22Execute()
{
    m_filter->filter().cancel(); // "Monitor" drops the result, also one still being read
    m_gridModel->showMonitor(m_core.globals.UserExtension, true);
    setViewMarks(true);
}

void MainWindow::buildRecordCommands()
{
    m_filter = new FilterCommand(m_core.recordStore(), this);
    m_filter->userExtension = [this] { return m_core.globals.UserExtension; };
    m_filterProgress = new QProgressBar;
    m_filterProgress->setObjectName(QStringLiteral("filterProgress"));
    m_filterProgress->setAccessibleName(QStringLiteral("Filtrare"));
    m_filterProgress->setProperty("translationHintId", QStringLiteral("ID0016"));
    m_filterProgress->setMaximumWidth(200);
    m_filterProgress->hide();
    statusBar()->addPermanentWidget(m_filterProgress);
    connect(m_filter, &FilterCommand::started, this, &MainWindow::showFilterResult);
    connect(m_filter, &FilterCommand::progress, this, [this](int done, int total) {
        m_filterProgress->setRange(0, std::max(total, 1));
        m_filterProgress->setValue(done);
        m_filterProgress->setVisible(done < total);
    });
    connect(m_filter, &FilterCommand::finished, this, [this](bool, const QString& message) {
        m_filterProgress->hide();
        if (Action16->isChecked()) {
            showFilterResult();
        }
        if (!message.isEmpty()) {
            // Told without stopping the window; every line is on the event log too.
            auto* box = new QMessageBox(QMessageBox::Warning, Action16->text(), message, QMessageBox::Ok, this);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setModal(false);
            box->show();
        }
    });

    m_export = new ExportCommands(m_core.recordStore(), m_core.translator(), this);
    // Every row of the view, read from its query: the grid holds only what it shows.
    m_export->viewRows = [this] { return m_gridModel->rows(); };
    m_export->currentRow = [this]() -> std::optional<CallRecord> {
        const QModelIndex i = m_grid->currentIndex();
        if (!i.isValid() || i.row() >= m_gridModel->rowCount()) {
            return std::nullopt;
        }
        return m_gridModel->record(i.row());
    };
    connect(Action15, &QAction::triggered, m_export, &ExportCommands::Action15Execute);
    connect(Action24, &QAction::triggered, m_export, &ExportCommands::Action24Execute);
    connect(m_export, &ExportCommands::exportCaptionChanged, Action24, &QAction::setText);
    connect(m_export, &ExportCommands::progressText, this, [this](const QString& text) {
        if (text.isEmpty()) {
            statusBar()->clearMessage();
        } else {
            statusBar()->showMessage(text);
        }
    });
    connect(m_export, &ExportCommands::message, this, [this](const QString& text) {
        statusBar()->showMessage(text, MessageMs);
        EventLog::instance().Evenimente(text);
    });
    // The language applier writes the idle caption; a running export puts its own
    // back once the applier is done.
    connect(
        &m_core, &ServerCore::languageApplied, this, [this] { Action24->setText(m_export->exportCaption()); },
        Qt::QueuedConnection);
    // A log-out or another user: the export stops before its next row.
    connect(&m_core, &ServerCore::rightsChanged, m_export, &ExportCommands::rightsChanged);
    connect(&m_core, &ServerCore::userChanged, m_export, &ExportCommands::rightsChanged);
}

void MainWindow::Action16Execute()
{
    // The command's mark changes only when the dialog is accepted.
    setViewMarks(m_gridModel->view() == RecordGridModel::View::Monitor && !m_filter->isRunning());
    m_filter->Action16Execute();
}

void MainWindow::showFilterResult()
{
    m_gridModel->showFilter();
    setViewMarks(false);
}

void MainWindow::setViewMarks(bool monitor)
{
    // The two ribbon buttons of each command follow its mark.
    const QScopedValueRollback<bool> silent(m_settingMarks, true);
    Action22->setChecked(monitor);
    Action16->setChecked(!monitor);
}

void MainWindow::applyRights(bool a, bool b, bool c)
{
    // Playback stops before any command comes back: a log-out must never leave
    // "Redare" enabled over the unrestricted view.
    emit playbackStopRequested();
    const RoleRights rights{ a, b, c };
    for (const QString& name : CommandRights::ruledCommands()) {
        if (auto* action = findChild<QAction*>(name, Qt::FindDirectChildrenOnly)) {
            action->setEnabled(CommandRights::enabled(name, rights));
        }
    }
    m_grid->setEnabled(CommandRights::enabled(QStringLiteral("DBGrid1"), rights));
    if (rights.any()) {
        m_gridModel->showMonitor(m_core.globals.UserExtension, false, true);
        setViewMarks(true);
        m_grid->show();
    } else {
        m_gridModel->showMonitor(QString(), false, false);
        setViewMarks(true);
        m_grid->hide();
    }
    if (m_grid->isEnabled()) {
        m_grid->setFocus();
    }
    m_playback->applyRights(CommandRights::enabled(QStringLiteral("Action5"), rights));
}

void MainWindow::refreshMonitor()
{
    if (Action22->isChecked()) {
        m_gridModel->recordsChanged();
    }
}

void MainWindow::onGridDoubleClicked(const QModelIndex& index)
{
    m_ribbon->setCurrentWidget(m_audioPage);
    if (index.column() != RecordGridModel::ColCallType) {
        return;
    }
    if (Action5->isEnabled()) {
        Action5->trigger();
    } else {
        Action9->trigger();
    }
}

void MainWindow::SchimbaLimba()
{
    // The ribbon and the grid are hidden while their texts change; the ribbon
    // always comes back, the grid only when the rights enable it.
    m_ribbon->hide();
    m_grid->hide();
    const auto restore = qScopeGuard([this] {
        m_ribbon->show();
        m_grid->setVisible(m_grid->isEnabled());
    });
    QtTexts::apply(m_core.translator(), this);
    LanguageApplier::apply(this, m_core.translator());
    translateGrid();
    translateNotice();
    m_users->setRightAlignment(m_core.globals.RightAlignment);
    m_gridModel->stylesChanged();
}

void MainWindow::translateGrid()
{
    QStringList titles;
    for (int i = 0; i < RecordGridModel::VisibleColumns; ++i) {
        titles << m_core.translator().GetTranslation(QStringLiteral("ID%1").arg(29 + i, 4, 10, QLatin1Char('0')));
    }
    m_gridModel->setColumnTitles(titles);
}

void MainWindow::followInstance(AppDubluServer& instance)
{
    // Out of the tray or the minimised state, raised, and maximised again as on
    // every activation.
    connect(&instance, &AppDubluServer::bringToFront, this, [this] {
        emit m_core.bringToFrontRequested();
        m_core.FormActivate();
    });
    // Another copy holds the folder: closed as at a termination, once the try that found it has returned.
    connect(&instance, &AppDubluServer::stepAside, this, &MainWindow::forceClose, Qt::QueuedConnection);
}

void MainWindow::hideToTray()
{
    if (!(m_core.options.CloseInTray || m_core.options.StartInTray)) {
        return;
    }
    // Hiding is only safe into a tray that is there now, whose icon brings the
    // window back; without one the window stays minimised, and the operator is
    // told once.
    if (trayPresent && trayPresent()) {
        hideIntoTray();
    } else if (!m_noTrayNoticeShown) {
        m_noTrayNoticeShown = true;
        showNotice(hideNotice(true, false, true));
    }
}

void MainWindow::showNotice(const QString& id)
{
    m_noticeId = id;
    m_noticeText = m_core.translator().text(id);
    m_noticeEnds.setRemainingTime(MessageMs);
    statusBar()->showMessage(m_noticeText, MessageMs);
}

void MainWindow::translateNotice()
{
    // Only while it still shows: another message may have taken its place.
    const qint64 left = m_noticeEnds.remainingTime();
    if (m_noticeId.isEmpty() || left <= 0 || statusBar()->currentMessage() != m_noticeText) {
        return;
    }
    m_noticeText = m_core.translator().text(m_noticeId);
    statusBar()->showMessage(m_noticeText, int(left));
}

QString MainWindow::wrongPasswordText() const { return m_core.translator().text(QStringLiteral("ID0431")); }

bool MainWindow::event(QEvent* event)
{
    // Every activation of this window (also when a modal dialog closes) re-arms
    // the start-up gate, which maximises the window again.
    if (event->type() == QEvent::WindowActivate) {
        m_core.FormActivate();
    }
    return QMainWindow::event(event);
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    m_inTray = false;
    showKeptPanels();
    m_core.FormShow();
}

void MainWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        showKeptPanels();
    }
    if (event->type() == QEvent::WindowStateChange && isMinimized()) {
        // After the event: showMinimized() makes the window visible again once
        // its state has changed, which would undo a hide made here.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (isMinimized()) {
                    hideToTray();
                }
            },
            Qt::QueuedConnection);
    }
}

void MainWindow::forceClose()
{
    m_core.globals.ForcedClose = true;
    close();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (m_closed) {
        event->accept();
        return;
    }
    const CloseDecision d = m_core.FormCloseQuery([this]() -> std::optional<std::pair<QString, QString>> {
        // A wrong pair is said in the dialog (and logged); the operator may try again or cancel.
        m_login->setCredentialCheck(
            [this](
                const QString& user, const QString& password) { return m_core.closePasswordAccepted(user, password); },
            wrongPasswordText());
        const bool accepted = m_login->exec() == QDialog::Accepted && m_login->LoginAccepted();
        m_login->setCredentialCheck({}, {});
        if (accepted) {
            return std::make_pair(m_login->LoginUser(), m_login->LoginPassword());
        }
        return std::nullopt;
    });
    if (!d.allow) {
        event->ignore();
        return;
    }
    m_closed = true;
    m_core.FormClose();
    if (m_tray) {
        m_tray->hide();
    }
    event->accept();
    qApp->quit();
}
