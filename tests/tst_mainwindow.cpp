#include "Database.h"
#include "EventLog.h"
#include "MainWindow.h"
#include "OptionsDialog.h"
#include "ServerCore.h"
#include "SettingsStore.h"
#include "TestSupport.h"
#include "Translation.h"

#include <QCheckBox>
#include <QTabWidget>
#include <QtTest>

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { EventLog::instance().setEcho(false); }
    void startupTranslatesWindowAndOptions_data();
    void startupTranslatesWindowAndOptions();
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
    const char* pageIds[] = {"ID0081", "ID0082", "ID0083", "ID0084", "ID0168"};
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

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
