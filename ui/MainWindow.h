#pragma once

#include <QAction>
#include <QMainWindow>
#include <QPointer>

class QLabel;
class QMenu;
class QSystemTrayIcon;
class QTabWidget;
class ServerCore;
class EventLogWindow;
class LoginDialog;
class OptionsDialog;
class OtherSettingsDialog;

// The server's main window (form TVelmoranto). It shows what ServerCore
// says and forwards the operator's commands; every decision lives in ServerCore.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(ServerCore& core, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Commands of the window (captions are the design texts until the language is applied).
    QAction* Action1 = nullptr;  // "Deschide" (log in)
    QAction* Action2 = nullptr;  // "Închide" (log out)
    QAction* Action3 = nullptr;  // "Ieşire"
    QAction* Action4 = nullptr;  // "Căsuţe vocale"
    QAction* Action6 = nullptr;  // "Arată"
    QAction* Action7 = nullptr;  // "Ascunde"
    QAction* Action12 = nullptr; // "Utilizatori"
    QAction* Action13 = nullptr; // "Opţiuni"
    QAction* Action14 = nullptr; // "Despre"
    QAction* Action23 = nullptr; // "Personalizare limbă"
    QAction* Action25 = nullptr; // "Evenimente"

    EventLogWindow* eventLogWindow() const { return m_eventLog; }
    LoginDialog* loginDialog() const { return m_login; }
    OptionsDialog* optionsDialog() const { return m_optiuni; }
    OtherSettingsDialog* otherSettingsDialog() const { return m_alteSetari; }
    QString statusPanelText(int panel) const;
    bool trayAvailable() const;

    // Closes the window without tray or password (SIGTERM, a restart).
    void forceClose();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildActions();
    void buildRibbon();
    void buildStatusBar();
    void buildTray();
    void Action6Execute();
    void Action7Execute();
    void Action25Execute();
    void hideToTray();

    ServerCore& m_core;
    QTabWidget* m_ribbon = nullptr;
    QLabel* m_panels[4] = {};
    QSystemTrayIcon* m_tray = nullptr;
    QMenu* m_trayMenu = nullptr;
    EventLogWindow* m_eventLog = nullptr;
    LoginDialog* m_login = nullptr;
    OptionsDialog* m_optiuni = nullptr;
    OtherSettingsDialog* m_alteSetari = nullptr;
    bool m_closed = false;
};
