#include "AppStyle.h"
#include "CallLog.h"
#include "Clock.h"
#include "Database.h"
#include "E2eSupport.h"
#include "EventLog.h"
#include "EventTexts.h"
#include "FileDialogs.h"
#include "FilterCommand.h"
#include "FilterDialog.h"
#include "HungMount.h"
#include "LoginDialog.h"
#include "MainWindow.h"
#include "OptionsDialog.h"
#include "PasswordHash.h"
#include "RecordGridModel.h"
#include "RecordGridView.h"
#include "RecordStore.h"
#include "ServerCore.h"
#include "SettingsStore.h"
#include "SingleInstance.h"
#include "SmtpServer.h"
#include "TestSupport.h"
#include "Translation.h"
#include "WindowFixture.h"
#include "WindowManager.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>

#include <atomic>
#include <thread>

namespace {
CallRecord call(int n, const QString& ext, const QString& recording = {})
{
    CallRecord r;
    r.C1 = QStringLiteral("2026-03-01");
    r.C2 = QStringLiteral("09:00:%1").arg(n, 2, 10, QLatin1Char('0'));
    r.C3 = ext;
    r.C4 = QStringLiteral("0740%1").arg(n);
    r.C8 = QStringLiteral("Intrare");
    r.C9 = recording;
    r.C10 = QStringLiteral("1");
    r.C11 = true;
    r.CNP = QStringLiteral("2026030109000000000000%1").arg(n, 3, 10, QLatin1Char('0'));
    return r;
}

// Runs `step` on the login dialog as soon as it is shown modally.
void onLoginDialog(const std::function<void(LoginDialog*)>& step)
{
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, step] {
        if (auto* d = qobject_cast<LoginDialog*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            step(d);
        }
    });
    timer->start();
}

// Runs `step` on the next file dialog shown modally, after noting the folder it
// started in.
void onSaveDialog(QStringList& startedIn, const std::function<void(QFileDialog*)>& step)
{
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, step, &startedIn] {
        if (auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            startedIn << d->directory().absolutePath();
            step(d);
        }
    });
    timer->start();
}

void acceptName(QFileDialog* d, const QString& name)
{
    if (auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
        edit->setText(name);
    }
    static_cast<QDialog*>(d)->accept(); // as its save button does
}
} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { EventLog::instance().setEcho(false); }
    void startupTranslatesWindowAndOptions_data();
    void startupTranslatesWindowAndOptions();
    void closeBoxFollowsTheDecision_data();
    void closeBoxFollowsTheDecision();
    void wrongClosePasswordIsSaid();
    void activationMaximisesAgain();
    void secondCopyBringsTheWindowForward();
    void monitorFollowsWritesToRecords();
    void clockLeavesAWindowOffTheScreenAlone_data();
    void clockLeavesAWindowOffTheScreenAlone();
    void startupReadsTheRecordViewOnce();
    void doubleClickPlaysFromTheCallTypeColumn();
    void gridTakesTheFirstRowFontAtStart_data();
    void gridTakesTheFirstRowFontAtStart();
    void dialogsOwnedReadableAndUnclipped_data();
    void dialogsOwnedReadableAndUnclipped();
    void saveDialogStartsOutsideProcWhileTheServerAnswers();
    void saveWhoseFolderDoesNotAnswerWaitsOnce();
    void hideWithoutATrayKeepsTheWindowAndSaysWhy();
    void windowManagerByDesktop_data();
    void windowManagerByDesktop();
    void hideStepByDesktopAndTray_data();
    void hideStepByDesktopAndTray();
    void hideMinimisesWhereAWindowManagerDoes_data();
    void hideMinimisesWhereAWindowManagerDoes();
    void noticePassesAndFollowsTheLanguage();
    void trayGoneAfterTheStart_data();
    void trayGoneAfterTheStart();
};

void TestMainWindow::startupTranslatesWindowAndOptions_data()
{
    QTest::addColumn<int>("language");
    QTest::newRow("Romanian") << 0;
    QTest::newRow("English") << 1;
}

// The start-up applies the language from the shipped database to the window's
// commands and to every page of the options dialog.
void TestMainWindow::startupTranslatesWindowAndOptions()
{
    QFETCH(int, language);
    TempProgramFolder folder;
    {
        QVERIFY(Database::open("seed-writer", folder.mainDatabase(), Database::OpenMode::OpenExisting).isOpen());
        SettingsStore store("seed-writer");
        QVERIFY(store.SetParam_Integer("Language", language));
        QVERIFY(store.SetParam_String("Port VM", "0")); // no mail server in this test
        QVERIFY(store.SetParam_String("Port Ravik", "0"));
        Database::close("seed-writer");
    }
    ServerCore core(folder.path());
    core.FormCreate();
    MainWindow window(core);
    core.createDialogs();
    core.runDeferredStartup();

    const Translator& tr = core.translator();
    QCOMPARE(window.Action13->text(), tr.GetTranslation("ID0006"));
    QCOMPARE(window.Action25->text(), tr.GetTranslation("ID0223"));
    OptionsDialog* options = window.optionsDialog();
    QCOMPARE(options->windowTitle(), tr.GetTranslation("ID0052"));
    const char* pageIds[] = { "ID0081", "ID0082", "ID0083", "ID0084", "ID0168" };
    QCOMPARE(options->pager()->count(), 5);
    for (int i = 0; i < 5; ++i) {
        const QString expected = tr.GetTranslation(pageIds[i]);
        QVERIFY(!expected.isEmpty());
        QCOMPARE(options->pager()->tabText(i), expected);
    }
    auto* mailBox = options->findChild<QCheckBox*>("CheckBox11");
    QVERIFY(mailBox);
    QCOMPARE(mailBox->text(), tr.GetTranslation("ID0169"));
    // The two languages really differ, so the test sees which one was applied.
    QCOMPARE(window.Action13->text(), language == 0 ? QStringLiteral("Opţiuni") : QStringLiteral("Options"));
}

void TestMainWindow::gridTakesTheFirstRowFontAtStart_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<int>("colour"); // $00BBGGRR
    QTest::addColumn<bool>("coloursOn");
    // Without the keys the first row font is the design's: Tahoma 11, black.
    QTest::newRow("design font") << QString() << 11 << false << 0x000000 << false;
    QTest::newRow("stored font, colours off") << "DejaVu Serif" << 15 << true << 0x0000FF << false;
    QTest::newRow("stored font, colours on") << "DejaVu Sans Mono" << 13 << false << 0xFF0000 << true;
}

// The start-up gives the record grid itself the first row font (the voice
// messages' font and colour), whether or not the rows show their types' colours.
void TestMainWindow::gridTakesTheFirstRowFontAtStart()
{
    QFETCH(QString, name);
    QFETCH(int, size);
    QFETCH(bool, bold);
    QFETCH(int, colour);
    QFETCH(bool, coloursOn);
    WindowFixture f([&](SettingsStore& store) {
        store.SetParam_Boolean("Colors display", coloursOn);
        if (!name.isEmpty()) {
            store.SetParam_String("Font name1", name);
            store.SetParam_Integer("Font size1", size);
            store.SetParam_Boolean("Font bold1", bold);
            store.SetParam_Integer("Font color1", colour);
        }
    });
    MainWindow& window = *f.window;

    const QFont font = window.grid()->font();
    QCOMPARE(font.family(), name.isEmpty() ? QStringLiteral("Tahoma") : name);
    QCOMPARE(font.pointSize(), size);
    QCOMPARE(font.bold(), bold);
    const QColor text(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
    QCOMPARE(window.grid()->palette().color(QPalette::Text), text);
    // The rows are as tall as the font needs.
    QVERIFY(window.grid()->verticalHeader()->defaultSectionSize() >= QFontMetrics(font).height());
}

void TestMainWindow::closeBoxFollowsTheDecision_data()
{
    QTest::addColumn<bool>("closeInTray");
    QTest::addColumn<bool>("exitCommand");
    QTest::addColumn<bool>("manager"); // a window manager minimises the window
    QTest::addColumn<bool>("closes");
    QTest::newRow("plain close") << false << false << true << true;
    QTest::newRow("close in tray, close box") << true << false << true << false;
    QTest::newRow("close in tray, close box, no window manager") << true << false << false << false;
    QTest::newRow("close in tray, exit command") << true << true << true << true;
}

// The close box closes, or (close in tray) minimises; offscreen there is no tray,
// so the window stays minimised, is never maximised back, and says so once.
// Where nothing minimises it, the window stays as it is and says why.
void TestMainWindow::closeBoxFollowsTheDecision()
{
    QFETCH(bool, closeInTray);
    QFETCH(bool, exitCommand);
    QFETCH(bool, manager);
    QFETCH(bool, closes);
    WindowFixture f;
    QVERIFY(!f.window->trayAvailable());
    f.window->canMinimise = [manager] { return manager; };
    f.core->options.CloseInTray = closeInTray;
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    if (exitCommand) {
        f.window->Action3->trigger();
    } else {
        f.window->close();
    }
    QCOMPARE(f.window->isVisible(), !closes);
    QCOMPARE(f.core->Timer2.isActive(), !closes); // the close sequence ran
    if (closes) {
        return;
    }
    if (!manager) {
        QTest::qWait(50);
        QVERIFY(!f.window->isMinimized());
        QVERIFY(f.window->isVisible());
        QCOMPARE(f.window->statusBar()->currentMessage(), f.core->translator().text(QStringLiteral("ID0860")));
        return;
    }
    QTRY_VERIFY(f.window->isMinimized());
    QTRY_VERIFY(!f.window->statusBar()->currentMessage().isEmpty());
    const QString notice = f.window->statusBar()->currentMessage();
    QVERIFY2(notice.contains("minimizat"), qPrintable(notice));
    // The start-up gate's maximise leaves a minimised window alone.
    f.core->globals.AppIdle = true;
    f.core->TMStartTimer();
    QTest::qWait(50);
    QVERIFY(f.window->isMinimized());
    // Said once only.
    f.window->statusBar()->clearMessage();
    f.window->showNormal();
    f.window->close();
    QTRY_VERIFY(f.window->isMinimized());
    QTest::qWait(50);
    QVERIFY(f.window->statusBar()->currentMessage().isEmpty());
}

// "Close with password": a wrong pair is said in the dialog and logged, and the
// operator may try again; cancel keeps the window open, the right pair closes it.
void TestMainWindow::wrongClosePasswordIsSaid()
{
    WindowFixture f;
    QVERIFY(f.addUser("sef", hashPassword("bun'a"), "User", "Sef", ""));
    f.core->options.CloseWithPassword = true;
    f.window->show();
    QString said;
    onLoginDialog([&](LoginDialog* d) {
        d->userEdit()->setText("sef");
        d->passwordEdit()->setText("rea");
        d->okButton()->click();
        said = d->errorText();
        QVERIFY(d->isVisible());
        QVERIFY(d->passwordEdit()->text().isEmpty());
        d->cancelButton()->click();
    });
    QVERIFY(!f.window->close());
    QVERIFY(f.window->isVisible());
    QVERIFY2(said.contains("greşită"), qPrintable(said));
    QVERIFY(TestSupport::eventLogContains(EventTexts::text("ID0641")));

    onLoginDialog([&](LoginDialog* d) {
        QVERIFY(d->errorText().isEmpty()); // a new showing starts clean
        d->userEdit()->setText("sef");
        d->passwordEdit()->setText("bun'a");
        d->okButton()->click();
    });
    QVERIFY(f.window->close());
}

// Every activation of the window arms the start-up gate again (a modal dialog
// closing counts), which maximises the window.
void TestMainWindow::activationMaximisesAgain()
{
    WindowFixture f;
    f.core->globals.AppIdle = true;
    QSignalSpy maximise(f.core.get(), &ServerCore::maximiseRequested);
    f.window->show();
    f.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    QTRY_VERIFY(maximise.count() >= 1);
    QTRY_VERIFY(f.window->isMaximized());
    f.window->showNormal();
    QTest::qWait(50);
    maximise.clear();
    f.core->TMStart.stop();

    // A dialog of the program takes the activation and the window gets it back
    // when the dialog closes (the window manager's part, done by hand here): the
    // application stays active all along, so only the window's own activation
    // can tell.
    QDialog dialog(f.window.get());
    dialog.show();
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QCOMPARE(QGuiApplication::applicationState(), Qt::ApplicationActive);
    f.core->TMStart.stop();
    maximise.clear();
    dialog.accept();
    f.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    QCOMPARE(QGuiApplication::applicationState(), Qt::ApplicationActive);
    QTRY_VERIFY(maximise.count() >= 1);
    QTRY_VERIFY(f.window->isMaximized());
}

// A copy started later brings this window out of the minimised state and to the front.
void TestMainWindow::secondCopyBringsTheWindowForward()
{
    WindowFixture f;
    AppDubluServer first(f.core->paths);
    QCOMPARE(first.Verifica(), AppDubluServer::Registration::Own);
    QVERIFY(first.Start());
    f.window->followInstance(first);
    f.window->show();
    f.window->showMinimized();
    QTRY_VERIFY(f.window->isMinimized());
    f.core->TMStart.stop();

    AppDubluServer second(f.core->paths);
    QCOMPARE(second.Verifica(), AppDubluServer::Registration::OtherCopy);
    AppDubluClient client;
    client.Start(second.serverName(), second.AppHandle());
    QTRY_VERIFY_WITH_TIMEOUT(client.AppRaspuns, 5000);
    QVERIFY(client.dublat);
    QTRY_VERIFY_WITH_TIMEOUT(!f.window->isMinimized(), 5000);
    QVERIFY(f.window->isVisible());
    QVERIFY(f.core->TMStart.isActive()); // maximised again on the next gate tick
}

// The monitor follows every write to `Records` and every trim, to its newest row;
// the filter view does not move.
void TestMainWindow::monitorFollowsWritesToRecords()
{
    WindowFixture f;
    RecordStore& store = f.core->recordStore();
    store.records().append(call(1, "201"));
    QVERIFY(f.core->logIn("", ""));
    RecordGridModel* model = f.window->gridModel();
    QCOMPARE(model->rowCount(), 1);

    store.records().append(call(2, "201"));
    store.records().append(call(3, "202"));
    emit f.core->callLog().recordsChanged();
    QCOMPARE(model->rowCount(), 3);
    QCOMPARE(f.window->grid()->currentRow(), 2);
    QCOMPARE(model->record(2).CNP, call(3, "").CNP);

    store.records().append(call(4, "201"));
    QVERIFY(store.PackTable(1000) >= 0); // emits recordsPacked
    QTRY_COMPARE(model->rowCount(), 4); // at the bounded rate of every refresh
    QCOMPARE(f.window->grid()->currentRow(), 3);

    QTimer::singleShot(
        0, f.window->filterCommand()->dialog(), [&] { f.window->filterCommand()->dialog()->filterButton()->click(); });
    f.window->Action16->trigger();
    QVERIFY(f.window->Action16->isChecked());
    QVERIFY(!f.window->Action22->isChecked());
    store.records().append(call(5, "201"));
    emit f.core->callLog().recordsChanged();
    QCOMPARE(model->view(), RecordGridModel::View::Filter);
    f.window->Action22->trigger();
    QVERIFY(f.window->Action22->isChecked());
    QVERIFY(!f.window->Action16->isChecked());
    QCOMPARE(model->rowCount(), 5);
}

void TestMainWindow::clockLeavesAWindowOffTheScreenAlone_data()
{
    QTest::addColumn<bool>("minimise");
    QTest::newRow("minimised") << true;
    QTest::newRow("hidden (tray)") << false;
}

// The status clock writes its panel while the window is on the screen; a window
// off it (minimised, hidden in the tray) is left alone, and shows the time at
// once when it comes back.
void TestMainWindow::clockLeavesAWindowOffTheScreenAlone()
{
    QFETCH(bool, minimise);
    FakeClock clock(QDateTime(QDate(2024, 3, 5), QTime(10, 0, 0)));
    ScopedClock scoped(&clock);
    WindowFixture f;
    f.core->Timer2.stop(); // only the test ticks
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    f.core->Timer2Timer();
    QLabel* time = nullptr;
    for (QLabel* label : f.window->statusBar()->findChildren<QLabel*>()) {
        if (label->text().endsWith(QLatin1String(" 10:00:00"))) {
            time = label;
        }
    }
    QVERIFY(time);

    if (minimise) {
        f.window->showMinimized();
        QTRY_VERIFY(f.window->isMinimized());
    } else {
        f.window->hide();
    }
    for (int s = 1; s <= 3; ++s) {
        clock.advanceMs(1000);
        f.core->Timer2Timer();
    }
    QVERIFY2(time->text().endsWith(QLatin1String(" 10:00:00")), qPrintable(time->text()));
    QVERIFY(f.window->statusPanelText(ServerCore::PanelTime).endsWith(QLatin1String(" 10:00:03")));

    if (minimise) {
        f.window->showNormal();
    } else {
        f.window->show();
    }
    QTRY_VERIFY2(time->text().endsWith(QLatin1String(" 10:00:03")), qPrintable(time->text()));
    clock.advanceMs(1000);
    f.core->Timer2Timer();
    QVERIFY(time->text().endsWith(QLatin1String(" 10:00:04")));
}

// A first start on the shipped database (no `Records` yet) reads the record view
// once, after the mail server listens, through the automatic login too, and logs
// no failure of it.
void TestMainWindow::startupReadsTheRecordViewOnce()
{
    TempProgramFolder folder;
    {
        QVERIFY(Database::open("seed-writer", folder.mainDatabase(), Database::OpenMode::OpenExisting).isOpen());
        SettingsStore store("seed-writer");
        QVERIFY(store.SetParam_String("Port VM", QString::number(E2e::freePort())));
        QVERIFY(store.SetParam_String("Port Ravik", "0"));
        Database::close("seed-writer");
    }
    EventLog::instance().clear();
    ServerCore core(folder.path());
    core.FormCreate();
    MainWindow window(core);
    core.createDialogs();
    RecordGridModel* model = window.gridModel();
    QList<bool> listening;
    QObject::connect(model, &QAbstractItemModel::modelReset, [&] { listening << core.smtpServer().isListening(); });
    core.globals.StartupDone = true;
    core.runDeferredStartup();
    QVERIFY(core.startupError().isEmpty());
    QVERIFY2(core.smtpServer().isListening(), qPrintable(EventLog::instance().lines().join('\n')));
    core.Timer3.stop();
    core.Timer3Timer(); // the automatic login of the shipped administrator
    QVERIFY(core.loggedIn());
    QCOMPARE(listening, QList<bool>{ true });
    QVERIFY(window.Action22->isChecked());
    QVERIFY(window.grid()->isVisible() || !window.isVisible());
    for (const QString& line : EventLog::instance().lines()) {
        QVERIFY2(!line.contains(EventTexts::text("ID0622")), qPrintable(line));
    }
    // The view is live: a write reaches it.
    core.recordStore().records().append(call(1, ""));
    emit core.callLog().recordsChanged();
    QTRY_COMPARE(model->rowCount(), 1);
    core.FormClose();
}

// A double click switches to the audio page; on "Tip apel" it plays, or stops
// when playing is not possible.
void TestMainWindow::doubleClickPlaysFromTheCallTypeColumn()
{
    WindowFixture f;
    f.core->recordStore().records().append(call(1, "201", "2026030109000000000001"));
    QVERIFY(f.core->logIn("", ""));
    QSignalSpy play(f.window->Action5, &QAction::triggered);
    QSignalSpy stop(f.window->Action9, &QAction::triggered);
    RecordGridModel* model = f.window->gridModel();
    f.window->ribbon()->setCurrentIndex(0);

    emit f.window->grid()->doubleClicked(model->index(0, RecordGridModel::ColNumber));
    QCOMPARE(f.window->ribbon()->currentWidget(), f.window->audioPage());
    QCOMPARE(play.count() + stop.count(), 0);

    emit f.window->grid()->doubleClicked(model->index(0, RecordGridModel::ColCallType));
    QCOMPARE(play.count(), 1);
    f.window->Action5->setEnabled(false);
    f.window->Action9->setEnabled(true);
    emit f.window->grid()->doubleClicked(model->index(0, RecordGridModel::ColCallType));
    QCOMPARE(play.count(), 1);
    QCOMPARE(stop.count(), 1);
}

void TestMainWindow::dialogsOwnedReadableAndUnclipped_data()
{
    QTest::addColumn<int>("language");
    QTest::newRow("Romanian") << 0;
    QTest::newRow("English") << 1;
}

void TestMainWindow::dialogsOwnedReadableAndUnclipped()
{
    QFETCH(int, language);
    applyAppStyle(*qApp);
    TempProgramFolder folder;
    {
        QVERIFY(Database::open("seed-writer", folder.mainDatabase(), Database::OpenMode::OpenExisting).isOpen());
        SettingsStore store("seed-writer");
        QVERIFY(store.SetParam_Integer("Language", language));
        QVERIFY(store.SetParam_String("Port VM", "0"));
        QVERIFY(store.SetParam_String("Port Ravik", "0"));
        Database::close("seed-writer");
    }
    ServerCore core(folder.path());
    core.FormCreate();
    MainWindow window(core);
    core.createDialogs();
    core.runDeferredStartup();
    window.show();

    const QList<QDialog*> dialogs = window.findChildren<QDialog*>();
    QVERIFY(dialogs.size() >= 10);
    for (QDialog* d : dialogs) {
        if (!d->isWindow()) {
            continue; // a dialog shown inside another one
        }
        const QString name = d->objectName() + " " + d->metaObject()->className();
        // Owned by a window, so it maps in front of that window.
        QVERIFY2(d->parentWidget(), qPrintable(name));
        d->show();
        QVERIFY2(d->windowHandle() && d->windowHandle()->transientParent(), qPrintable(name));
        QCoreApplication::processEvents();

        // Its title fits beside the title bar's buttons.
        const int titleNeeds = MainWindow::titleBarWidth(d);
        QVERIFY2(titleNeeds <= d->width(),
            qPrintable(QStringLiteral("%1: title \"%2\" needs %3, has %4")
                           .arg(name, d->windowTitle())
                           .arg(titleNeeds)
                           .arg(d->width())));

        // Every column at least as wide as its title.
        for (QTableView* table : d->findChildren<QTableView*>()) {
            QHeaderView* header = table->horizontalHeader();
            if (!table->model() || !header->isVisible()) {
                continue;
            }
            const int margin = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
            for (int c = 0; c < header->count(); ++c) {
                const QString title = table->model()->headerData(c, Qt::Horizontal).toString();
                if (header->isSectionHidden(c) || title.isEmpty()) {
                    continue;
                }
                const int needs = header->fontMetrics().horizontalAdvance(title) + margin;
                QVERIFY2(needs <= header->sectionSize(c),
                    qPrintable(QStringLiteral("%1: column \"%2\" needs %3, has %4")
                                   .arg(name, title)
                                   .arg(needs)
                                   .arg(header->sectionSize(c))));
            }
        }
        // A row of tabs needs no scroll arrows.
        for (QTabWidget* tabs : d->findChildren<QTabWidget*>()) {
            if (tabs->isVisible()) {
                QVERIFY2(tabs->tabBar()->sizeHint().width() <= tabs->width(),
                    qPrintable(QStringLiteral("%1: tabs need %2, have %3")
                                   .arg(name)
                                   .arg(tabs->tabBar()->sizeHint().width())
                                   .arg(tabs->width())));
            }
        }
        d->hide();
    }

    // Disabled captions read at least 4.5:1 against the window behind them.
    QStringList captions{ "CheckBox13", "CheckBox15", "CheckBox16" };
    for (int day = 1; day <= 7; ++day) {
        captions << QStringLiteral("Ziua%1").arg(day);
    }
    for (const QString& caption : captions) {
        auto* box = window.findChild<QCheckBox*>(caption);
        QVERIFY2(box, qPrintable(caption));
        box->setEnabled(false);
        const QColor text = box->palette().color(QPalette::Disabled, QPalette::WindowText);
        const QColor behind = box->window()->palette().color(QPalette::Window);
        QVERIFY2(contrastRatio(text, behind) >= 4.5,
            qPrintable(QStringLiteral("%1: %2 on %3").arg(caption, text.name(), behind.name())));
    }
}

// A save into /proc fails; the next save's dialog does not start there, where
// the dialog would read the files to tell their types and the window's thread
// would wait on /proc/kmsg. Meanwhile the mail server goes on answering.
void TestMainWindow::saveDialogStartsOutsideProcWhileTheServerAnswers()
{
    const quint16 mailPort = E2e::freePort();
    QVERIFY(mailPort != 0);
    WindowFixture f([&](SettingsStore& store) { store.SetParam_String("Port VM", QString::number(mailPort)); });
    f.core->recordStore().records().append(call(1, "201", "2026030109000000000001"));
    QVERIFY(f.core->logIn("", ""));
    QCOMPARE(f.window->grid()->currentRow(), 0);
    QVERIFY(f.window->Action15->isEnabled());

    QStringList startedIn;
    std::atomic<bool> greeted{ false };
    onSaveDialog(startedIn, [](QFileDialog* d) { acceptName(d, QStringLiteral("/proc/nope/x.wav")); });
    f.window->Action15->trigger();
    QCOMPARE(startedIn.size(), 1);
    QVERIFY2(f.window->statusBar()->currentMessage().contains(QStringLiteral("/proc/nope/x.wav")),
        qPrintable(f.window->statusBar()->currentMessage()));

    onSaveDialog(startedIn, [&](QFileDialog* d) {
        // Asked from another thread while the dialog is open on this one.
        std::thread probe([&] { greeted = E2e::smtpGreets(mailPort); });
        QTest::qWaitFor([&] { return greeted.load(); }, E2e::EventWaitMs);
        probe.join();
        d->reject();
    });
    f.window->Action15->trigger();
    QCOMPARE(startedIn.size(), 2);
    QCOMPARE(startedIn.at(1), QDir::homePath());
    QVERIFY(greeted);
}

// A save whose last folder does not answer (a hung mount) waits once: that press
// looks at the file system once and opens at home; later presses open at home
// without a look, and so after the stuck look has returned too.
void TestMainWindow::saveWhoseFolderDoesNotAnswerWaitsOnce()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString hung = QDir::cleanPath(dir.filePath(QStringLiteral("hung")));
    QVERIFY(QDir().mkpath(hung));
    auto mount = HungMount::make({ hung });
    const auto releaseAtEnd = qScopeGuard([&] { mount->release(); });
    FileDialogs::FolderChecker checker(HungMount::lookOf(mount));
    FileDialogs::FolderChecker::setShared(&checker);
    const auto ownCheckerBack = qScopeGuard([] { FileDialogs::FolderChecker::setShared(nullptr); });

    WindowFixture f;
    f.core->recordStore().records().append(call(1, "201", "2026030109000000000001"));
    QVERIFY(f.core->logIn("", ""));
    QStringList startedIn;
    // No save yet: the home folder, taken without a look.
    onSaveDialog(startedIn, [&](QFileDialog* d) { acceptName(d, hung + QStringLiteral("/x.wav")); });
    f.window->Action15->trigger();
    QCOMPARE(startedIn, QStringList{ QDir::homePath() });
    QCOMPARE(mount->looks(), 0);

    const auto reject = [](QFileDialog* d) { d->reject(); };
    onSaveDialog(startedIn, reject);
    f.window->Action15->trigger(); // the one wait
    QCOMPARE(startedIn.size(), 2);
    QCOMPARE(startedIn.at(1), QDir::homePath());
    QCOMPARE(mount->looksAt(hung), 1);
    QCOMPARE(mount->looks(), 1);

    onSaveDialog(startedIn, reject);
    f.window->Action15->trigger();
    QCOMPARE(startedIn.size(), 3);
    QCOMPARE(startedIn.at(2), QDir::homePath());
    QCOMPARE(mount->looks(), 1);
    QCOMPARE(checker.outstanding(), 1);

    mount->release();
    QTRY_COMPARE(checker.outstanding(), 0);
    onSaveDialog(startedIn, reject);
    f.window->Action15->trigger();
    QCOMPARE(startedIn.size(), 4);
    QCOMPARE(startedIn.at(3), QDir::homePath());
    QCOMPARE(mount->looks(), 1);
}

// Offscreen there is no tray and no window manager: "Ascunde" would leave
// nothing to bring the window back. The window stays and the status bar says
// why, in the language in force: nothing minimises it (no tray option asks for
// the tray, so its absence is no reason).
void TestMainWindow::hideWithoutATrayKeepsTheWindowAndSaysWhy()
{
    WindowFixture f;
    QVERIFY(!f.window->trayAvailable());
    QVERIFY(!f.window->trayPresent());
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    f.window->Action7->trigger();
    QTest::qWait(50);
    QVERIFY(f.window->isVisible());
    QVERIFY(!f.window->isMinimized());
    QCOMPARE(f.window->statusBar()->currentMessage(),
        QStringLiteral("Niciun manager de ferestre nu o poate minimiza: fereastra rămâne deschisă."));
    QCOMPARE(f.window->statusBar()->currentMessage(), f.core->translator().text(QStringLiteral("ID0960")));
}

void TestMainWindow::windowManagerByDesktop_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<bool>("announced");
    QTest::addColumn<bool>("minimises");
    QTest::newRow("X11 with a window manager") << "xcb" << true << true;
    QTest::newRow("bare X11") << "xcb" << false << false;
    QTest::newRow("offscreen") << "offscreen" << false << false;
    QTest::newRow("minimal") << "minimal" << false << false;
    QTest::newRow("framebuffer") << "linuxfb" << false << false;
    QTest::newRow("eglfs") << "eglfs" << false << false;
    QTest::newRow("Wayland") << "wayland" << false << true;
}

void TestMainWindow::windowManagerByDesktop()
{
    QFETCH(QString, platform);
    QFETCH(bool, announced);
    QFETCH(bool, minimises);
    QCOMPARE(WindowManager::canMinimise(WindowManager::Desktop{ platform, announced }), minimises);
}

void TestMainWindow::hideStepByDesktopAndTray_data()
{
    QTest::addColumn<bool>("manager");
    QTest::addColumn<bool>("tray");
    QTest::addColumn<bool>("trayOption");
    QTest::addColumn<int>("step");
    QTest::addColumn<QString>("notice"); // text id; empty: none
    using S = MainWindow::HideStep;
    QTest::newRow("manager") << true << false << false << int(S::Minimise) << "";
    // "No system tray: the window stays minimised."
    QTest::newRow("manager, tray option") << true << false << true << int(S::Minimise) << "ID0430";
    QTest::newRow("manager, tray") << true << true << false << int(S::Minimise) << "";
    QTest::newRow("manager, tray, tray option") << true << true << true << int(S::Minimise) << "";
    // "No window manager to minimise it: the window stays open."
    QTest::newRow("none") << false << false << false << int(S::Stay) << "ID0960";
    // "No system tray to hide into: the window stays open."
    QTest::newRow("none, tray option") << false << false << true << int(S::Stay) << "ID0860";
    QTest::newRow("none, tray") << false << true << false << int(S::Stay) << "ID0960";
    QTest::newRow("none, tray, tray option") << false << true << true << int(S::IntoTray) << "";
}

void TestMainWindow::hideStepByDesktopAndTray()
{
    QFETCH(bool, manager);
    QFETCH(bool, tray);
    QFETCH(bool, trayOption);
    QFETCH(int, step);
    QFETCH(QString, notice);
    QCOMPARE(int(MainWindow::hideStep(manager, tray, trayOption)), step);
    QCOMPARE(MainWindow::hideNotice(manager, tray, trayOption), notice);
}

void TestMainWindow::hideMinimisesWhereAWindowManagerDoes_data()
{
    QTest::addColumn<bool>("manager");
    QTest::addColumn<bool>("tray");
    QTest::addColumn<bool>("closeInTray");
    QTest::addColumn<QString>("ends"); // "minimised", "hidden" (in the tray) or "shown"
    QTest::addColumn<QString>("notice"); // text id; empty: none
    QTest::newRow("window manager") << true << false << false << "minimised"
                                    << "";
    // The minimise then finds no tray to hide into, and says so.
    QTest::newRow("window manager, close in tray") << true << false << true << "minimised"
                                                   << "ID0430";
    QTest::newRow("window manager, tray") << true << true << false << "minimised"
                                          << "";
    QTest::newRow("window manager, tray, close in tray") << true << true << true << "hidden"
                                                         << "";
    QTest::newRow("none") << false << false << false << "shown"
                          << "ID0960";
    QTest::newRow("none, close in tray") << false << false << true << "shown"
                                         << "ID0860";
    QTest::newRow("none, tray") << false << true << false << "shown"
                                << "ID0960";
    QTest::newRow("none, tray, close in tray") << false << true << true << "hidden"
                                               << "";
}

// Whether a window manager minimises and whether a tray is there are the seams'
// answers. Where a manager does, "Ascunde" minimises (and a tray option then
// hides into the tray); where none does, the window goes into the tray or stays
// and says why.
void TestMainWindow::hideMinimisesWhereAWindowManagerDoes()
{
    QFETCH(bool, manager);
    QFETCH(bool, tray);
    QFETCH(bool, closeInTray);
    QFETCH(QString, ends);
    QFETCH(QString, notice);
    WindowFixture f;
    f.window->canMinimise = [manager] { return manager; };
    f.window->trayPresent = [tray] { return tray; };
    f.core->options.CloseInTray = closeInTray;
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    f.window->Action7->trigger();
    if (ends == QLatin1String("hidden")) {
        QTRY_VERIFY(!f.window->isVisible());
    } else if (ends == QLatin1String("minimised")) {
        QTRY_VERIFY(f.window->isMinimized());
    } else {
        QTest::qWait(50);
        QVERIFY(!f.window->isMinimized());
    }
    QTest::qWait(50);
    QCOMPARE(f.window->isVisible(), ends != QLatin1String("hidden"));
    QTRY_COMPARE(
        f.window->statusBar()->currentMessage(), notice.isEmpty() ? QString() : f.core->translator().text(notice));
}

// The notice stays a moment, not until another message comes, and speaks the
// language in force; once it is gone the panels (date, clock, user, state) show.
void TestMainWindow::noticePassesAndFollowsTheLanguage()
{
    WindowFixture f;
    f.window->canMinimise = [] { return false; };
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    f.core->Timer2Timer();
    QLabel* date = nullptr;
    for (QLabel* label : f.window->statusBar()->findChildren<QLabel*>()) {
        if (label->text() == f.window->statusPanelText(ServerCore::PanelDate)) {
            date = label;
        }
    }
    QVERIFY(date && !date->text().isEmpty());
    QVERIFY(date->isVisible());

    f.window->Action7->trigger();
    const QString romanian = f.core->translator().text(QStringLiteral("ID0960"));
    QCOMPARE(f.window->statusBar()->currentMessage(), romanian);
    QVERIFY(!date->isVisible()); // the message covers the panels

    f.core->globals.LanguageIndex = f.core->translator().LanguageIndex = 1;
    f.core->SchimbaLimba();
    QCOMPARE(f.window->statusBar()->currentMessage(),
        QStringLiteral("No window manager to minimise it: the window stays open."));

    QTRY_VERIFY_WITH_TIMEOUT(f.window->statusBar()->currentMessage().isEmpty(), MainWindow::MessageMs + 10000);
    QVERIFY(date->isVisible());

    // A message that took its place is not said again by a change of language.
    f.window->Action7->trigger();
    f.window->statusBar()->showMessage(QStringLiteral("other"));
    f.core->globals.LanguageIndex = f.core->translator().LanguageIndex = 0;
    f.core->SchimbaLimba();
    QCOMPARE(f.window->statusBar()->currentMessage(), QStringLiteral("other"));
}

void TestMainWindow::trayGoneAfterTheStart_data()
{
    QTest::addColumn<bool>("manager");
    QTest::addColumn<bool>("closeBox"); // the close box, else "Ascunde"
    QTest::newRow("Ascunde") << false << false;
    QTest::newRow("close box") << false << true;
    QTest::newRow("window manager, Ascunde") << true << false;
    QTest::newRow("window manager, close box") << true << true;
}

// "Close in Tray" with a tray that goes away after the start and comes back: the
// window goes into the tray only while one is there. A window hidden in the tray
// when it goes comes back, since nothing else would show it again; a press
// meanwhile keeps it (minimised where a window manager minimises) and says why.
void TestMainWindow::trayGoneAfterTheStart()
{
    QFETCH(bool, manager);
    QFETCH(bool, closeBox);
    WindowFixture f;
    bool tray = true;
    f.window->canMinimise = [manager] { return manager; };
    f.window->trayPresent = [&tray] { return tray; };
    f.core->options.CloseInTray = true;
    const QString why = f.core->translator().text(QString::fromLatin1(manager ? "ID0430" : "ID0860"));
    auto press = [&] {
        if (closeBox) {
            QVERIFY(!f.window->close());
        } else {
            f.window->Action7->trigger();
        }
    };
    auto backOnScreen = [&] {
        f.window->statusBar()->clearMessage();
        f.window->Action6->trigger();
        QTRY_VERIFY(f.window->isVisible() && !f.window->isMinimized());
    };
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));

    press();
    QTRY_VERIFY(!f.window->isVisible());
    // The tray goes while the window is in it: the window comes back.
    tray = false;
    f.window->trayChanged();
    QTRY_VERIFY(f.window->isVisible());
    QCOMPARE(f.window->isMinimized(), manager);
    QTRY_COMPARE(f.window->statusBar()->currentMessage(), why);

    // A press without the tray keeps the window; the minimised window's notice
    // was said once already.
    backOnScreen();
    press();
    QTest::qWait(50);
    QVERIFY(f.window->isVisible());
    QTRY_COMPARE(f.window->isMinimized(), manager);
    QCOMPARE(f.window->statusBar()->currentMessage(), manager ? QString() : why);

    // The tray comes back: the next press hides into it again.
    backOnScreen();
    tray = true;
    f.window->trayChanged();
    QVERIFY(f.window->isVisible());
    press();
    QTRY_VERIFY(!f.window->isVisible());
    QVERIFY(f.window->statusBar()->currentMessage().isEmpty());
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
