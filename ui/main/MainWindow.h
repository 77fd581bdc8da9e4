#pragma once

#include <QAction>
#include <QDeadlineTimer>
#include <QMainWindow>
#include <QPointer>

#include <functional>

class AppDubluServer;
class QLabel;
class QMenu;
class RecordGridModel;
class RecordGridView;
class QSystemTrayIcon;
class TrayWatch;
class QTabWidget;
class ServerCore;
class EventLogWindow;
class AboutBox;
class TranslationEditor;
class LoginDialog;
class ExportCommands;
class FilterCommand;
class MailboxCommands;
class QProgressBar;
class OptionsDialog;
class OtherSettingsDialog;
class RestartDialog;
class UsersDialog;
class PlaybackController;

// The server's main window (form TVelmoranto). It shows what ServerCore
// says and forwards the operator's commands; every decision lives in ServerCore.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    // Room a title bar takes beside its title: the icon and three buttons.
    static constexpr int TitleBarAllowance = 160;

    // The width a window needs to show its whole title in a title bar.
    static int titleBarWidth(const QWidget* window);

    // How long a passing message (a notice, an export's outcome) stays in the
    // status bar, where it covers the panels.
    static constexpr int MessageMs = 15000;

    // What a minimise ("Ascunde", "Start in Tray", the close box with "Close in
    // Tray") does, by the desktop as it is at that moment.
    enum class HideStep {
        Minimise, // the minimise then hides into the tray when a tray option is on
        IntoTray, // nothing minimises, and the minimise would have ended in the tray
        Stay, // nothing minimises: the window stays and the status bar says why
    };
    static HideStep hideStep(bool managerMinimises, bool tray, bool trayOption);
    // The text id of the notice a minimise ends with (empty: none): why the window
    // stays on the screen, or stays minimised instead of going into the tray.
    static QString hideNotice(bool managerMinimises, bool tray, bool trayOption);

    explicit MainWindow(ServerCore& core, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Commands of the window (captions are the design texts until the language is applied).
    // Each action's object name is its command name ("Action5"), by which the
    // role rights find it.
    QAction* Action1 = nullptr; // "Deschide" (log in)
    QAction* Action2 = nullptr; // "Închide" (log out)
    QAction* Action3 = nullptr; // "Ieşire"
    QAction* Action4 = nullptr; // "Căsuţe vocale"
    QAction* Action5 = nullptr; // "Redare"
    QAction* Action6 = nullptr; // "Arată"
    QAction* Action7 = nullptr; // "Ascunde"
    QAction* Action9 = nullptr; // "Stop"
    QAction* Action10 = nullptr; // "Înainte"
    QAction* Action11 = nullptr; // "Înapoi"
    QAction* Action12 = nullptr; // "Utilizatori"
    QAction* Action13 = nullptr; // "Opţiuni"
    QAction* Action14 = nullptr; // "Despre"
    QAction* Action15 = nullptr; // "Salvează"
    QAction* Action16 = nullptr; // "Filtrare" (checkable, exclusive with Monitor)
    QAction* Action17 = nullptr; // "La început"
    QAction* Action18 = nullptr; // "La sfârşit"
    QAction* Action19 = nullptr; // "Pauză"
    QAction* Action20 = nullptr; // "Volum +"
    QAction* Action21 = nullptr; // "Volum -"
    QAction* Action22 = nullptr; // "Monitor" (checkable)
    QAction* Action23 = nullptr; // "Personalizare limbă"
    QAction* Action24 = nullptr; // "Exportă"
    QAction* Action25 = nullptr; // "Evenimente"

    EventLogWindow* eventLogWindow() const { return m_eventLog; }
    LoginDialog* loginDialog() const { return m_login; }
    AboutBox* aboutBox() const { return m_about; }
    TranslationEditor* translationEditor() const { return m_translate; }
    OptionsDialog* optionsDialog() const { return m_optiuni; }
    OtherSettingsDialog* otherSettingsDialog() const { return m_alteSetari; }
    UsersDialog* usersDialog() const { return m_users; }
    RecordGridModel* gridModel() const { return m_gridModel; }
    RecordGridView* grid() const { return m_grid; }
    PlaybackController* playback() const { return m_playback; }
    QTabWidget* ribbon() const { return m_ribbon; }
    // The ribbon page "Fişiere audio" (playback, save, export).
    QWidget* audioPage() const { return m_audioPage; }
    RestartDialog* restartDialog() const { return m_restart; }
    MailboxCommands* mailboxCommands() const { return m_mailboxes; }
    FilterCommand* filterCommand() const { return m_filter; }
    ExportCommands* exportCommands() const { return m_export; }
    QString statusPanelText(int panel) const;
    // The window has a tray icon: a tray was there at the start or came later
    // (the icon stays, for a tray that goes and comes back).
    bool trayAvailable() const;
    QSystemTrayIcon* trayIcon() const { return m_tray; }
    // Whether a window manager minimises this window; asked at each minimise
    // (WindowManager's answer unless a test sets another).
    std::function<bool()> canMinimise;
    // Whether a system tray is there to hide into; asked at each minimise and
    // when a tray comes or goes (TrayWatch's answer unless a test sets another).
    std::function<bool()> trayPresent;

    // A tray came or went: a tray that came gets the icon; when the tray the
    // window hid into is gone, the window comes back (minimised where something
    // minimises it), since nothing else would bring it back.
    void trayChanged();

    // Closes the window without tray or password (SIGTERM, a restart, stepping aside).
    void forceClose();
    // A copy started later asks this one to come to the front; another copy
    // holding the folder makes this one close.
    void followInstance(AppDubluServer& instance);

    // Log in: the login dialog, while nobody is logged in.
    void Action1Execute();
    // "Monitor": the filter result is dropped and the live view shown.
    void Action22Execute();
    // Shows the filter result held in `Temp` and marks "Filtrare" (the filter
    // dialog calls this once it has filled the table).
    void showFilterResult();

signals:
    // Playback must stop now (the rights are about to change); connected directly.
    void playbackStopRequested();

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildActions();
    void buildRibbon();
    void buildStatusBar();
    void buildTray();
    void buildGrid();
    void buildPlayback();
    void Action6Execute();
    void Action7Execute();
    // Minimises the window where something does; see HideStep.
    void minimise();
    void Action16Execute();
    void buildRecordCommands();
    void Action25Execute();
    void applyRights(bool a, bool b, bool c);
    void setViewMarks(bool monitor);
    void onGridDoubleClicked(const QModelIndex& index);
    void refreshMonitor();
    // The status bar's panels: written while the window is on the screen; off it
    // (hidden, minimised) the texts are kept and written once it is back.
    void setPanelText(int panel, const QString& text);
    void showKeptPanels();
    bool onScreen() const;
    // Puts the language in force into every window.
    void SchimbaLimba();
    void translateGrid();
    void hideToTray();
    void hideIntoTray();
    void makeTrayIcon();
    // A passing message in the status bar: the text of `id` for MessageMs, said
    // again in the new language when the language changes meanwhile.
    void showNotice(const QString& id);
    void translateNotice();
    QString wrongPasswordText() const;

    ServerCore& m_core;
    QTabWidget* m_ribbon = nullptr;
    QWidget* m_audioPage = nullptr;
    RecordGridModel* m_gridModel = nullptr;
    RecordGridView* m_grid = nullptr;
    QLabel* m_panels[4] = {};
    QString m_panelTexts[4];
    bool m_panelsBehind = false; // a text came while the window was off the screen
    QSystemTrayIcon* m_tray = nullptr;
    TrayWatch* m_trayWatch = nullptr;
    bool m_inTray = false; // hidden into the tray, and not shown since
    QMenu* m_trayMenu = nullptr;
    EventLogWindow* m_eventLog = nullptr;
    LoginDialog* m_login = nullptr;
    OptionsDialog* m_optiuni = nullptr;
    AboutBox* m_about = nullptr;
    TranslationEditor* m_translate = nullptr;
    OtherSettingsDialog* m_alteSetari = nullptr;
    RestartDialog* m_restart = nullptr;
    MailboxCommands* m_mailboxes = nullptr;
    UsersDialog* m_users = nullptr;
    PlaybackController* m_playback = nullptr;
    FilterCommand* m_filter = nullptr;
    ExportCommands* m_export = nullptr;
    QProgressBar* m_filterProgress = nullptr;
    bool m_settingMarks = false;
    bool m_closed = false;
    bool m_noTrayNoticeShown = false;
    QString m_noticeId;
    QString m_noticeText;
    QDeadlineTimer m_noticeEnds;
};
