// Entry of the server program Orvendal.
#include "AppStyle.h"
#include "Clock.h"
#include "ITelephony.h"
#include "MainWindow.h"
#include "ServerCore.h"
#include "SingleInstance.h"
#include "StartupDatabase.h"
#include "Telephony.h"
#include "Translation.h"
#include "WaitWindow.h"

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <functional>
#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_signalFd[2] = { -1, -1 };

void onTerminate(int)
{
    const char c = 1;
    [[maybe_unused]] auto n = ::write(g_signalFd[0], &c, 1);
}

// SIGTERM and SIGINT reach the GUI thread through a socket pair and call `handler`
// there: during the wait it ends the wait, afterwards it closes the window.
void installTerminationHandler(QObject* owner, std::function<void()>& handler)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalFd) != 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(g_signalFd[1], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [&handler] {
        char c;
        [[maybe_unused]] auto n = ::read(g_signalFd[1], &c, 1);
        if (handler) {
            handler();
        }
    });
    struct sigaction sa
    {
    };
    sa.sa_handler = onTerminate;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}
} // namespace

int main(int argc, char* argv[])
{
    // Blocks of 128 KB and more (mail bodies, audio, the record grid's row lists)
    // get a mapping of their own, handed back whole when freed. By default glibc
    // raises that bound to the largest such block freed so far; from then on they
    // come from the heap, where the long-lived blocks around them keep what they
    // held, and under a steady load the server's memory would keep growing.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    QApplication app(argc, argv);
    applyAppStyle(app);
    QApplication::setApplicationName(QStringLiteral("Orvendal"));
    QApplication::setQuitOnLastWindowClosed(false);

    std::function<void()> terminate;
    installTerminationHandler(&app, terminate);

    // The null backend, or the simulated exchange when the environment asks for it.
    ServerCore core(QApplication::applicationDirPath(), createTelephonyFromEnvironment());
    core.FormCreate();

    // One running server per program folder. The check runs behind the wait window
    // before the main window exists, and goes on waiting there (saying why) while
    // the lock of an ended copy cannot be taken; a duplicate (or a copy told to
    // terminate meanwhile) returns from here and never runs the deferred start-up.
    AppDubluServer instance(core.paths);
    {
        WaitWindow::Texts texts;
        texts.programName = core.applicationTitle();
        texts.version
            = core.translator().GetTranslation(QStringLiteral("ID0037")) + QLatin1String(WaitWindow::VersionSuffix);
        texts.bottomLine = WaitWindow::defaultBottomLine();
        WaitWindow wait(texts);
        terminate = [&wait] { wait.abort(); };
        core.globals.InstanceDuplicate = wait.runInstanceCheck(instance);
        terminate = nullptr;
        if (core.globals.InstanceDuplicate || wait.wasAborted()) {
            core.FormDestroy();
            // Another copy running is no error; a lock that cannot be written is.
            return instance.endsOnLockError() && !wait.wasAborted() ? 1 : 0;
        }
    }
    // A failed registration is logged by Start and the copy goes on; what it
    // lacks (the lock on a full disk) it tries to take again on a timer. Before
    // anything is taken in it asks once more: should another copy hold the
    // folder by then, this one steps aside and closes instead.
    instance.Start();
    core.hooks.mayServe = [&instance] { return instance.mayServe(); };
    // The CTI line check measures its 15 s from the end of the window's creation.
    core.globals.CTICheckTick = Clock::instance().tickMs();

    MainWindow window(core);
    core.createDialogs();
    terminate = [&window] { window.forceClose(); };

    window.followInstance(instance);

    window.show();
    if (!core.creationErrors().isEmpty()) {
        auto* box = new QMessageBox(QMessageBox::Critical, core.applicationTitle(),
            core.creationErrors().join(QLatin1Char('\n')), QMessageBox::Ok, &window);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    }
    // The first pass of the event loop marks the application idle; the start-up gate waits for it.
    QTimer::singleShot(0, &core, [&core] { core.ApplicationIdle(); });

    const int rc = app.exec();
    terminate = nullptr;
    // From here on a further SIGTERM or SIGINT ends the process at once, should tear-down hang.
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    core.FormDestroy();
    return rc;
}
