#pragma once

// The main window over a real server core and a copy of the shipped database,
// started as the program starts it but without the mail server and the link
// (their ports are 0) and without the automatic login (tests log in themselves).

#include "Database.h"
#include "MainWindow.h"
#include "RecordGridView.h"
#include "ServerCore.h"
#include "SettingsStore.h"
#include "TestSupport.h"

#include <QSqlQuery>
#include <functional>
#include <memory>

class WindowFixture
{
public:
    // `seed` stores further settings before the start (the language, say).
    explicit WindowFixture(const std::function<void(SettingsStore&)>& seed = {})
    {
        {
            Database::open("seed-writer", folder.mainDatabase(), Database::OpenMode::OpenExisting);
            SettingsStore store("seed-writer");
            store.SetParam_String("Port VM", "0");
            store.SetParam_String("Port Ravik", "0");
            if (seed) {
                seed(store);
            }
        }
        Database::close("seed-writer");
        core = std::make_unique<ServerCore>(folder.path());
        core->FormCreate();
        window = std::make_unique<MainWindow>(*core);
        core->createDialogs();
        core->globals.StartupDone = true; // as the start-up gate does before the body
        core->runDeferredStartup();
        core->Timer3.stop();
    }
    ~WindowFixture()
    {
        window.reset();
        core->FormClose();
        core->FormDestroy();
    }

    // A row of `Users`; the password is stored as given (hash it for a current row).
    bool addUser(const QString& name, const QString& password, const QString& role, const QString& display,
        const QString& ext)
    {
        QSqlQuery q(QSqlDatabase::database(Database::MainConnection));
        q.prepare("INSERT INTO \"Users\" (C0, C1, C2, C3, C4, C5, CNP) VALUES (?, ?, ?, ?, ?, 0, '1')");
        for (const QString& v : { name, password, role, display, ext }) {
            q.addBindValue(v);
        }
        return q.exec();
    }

    // The enabled state of a command, or of the record grid ("DBGrid1").
    bool enabled(const QString& command) const
    {
        if (command == QLatin1String("DBGrid1")) {
            return window->grid()->isEnabled();
        }
        auto* a = window->findChild<QAction*>(command);
        return a && a->isEnabled();
    }

    TempProgramFolder folder;
    std::unique_ptr<ServerCore> core;
    std::unique_ptr<MainWindow> window;
};
