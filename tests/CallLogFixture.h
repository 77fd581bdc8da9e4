#pragma once

// Shared set-up of the call-log tests: a temporary program folder with the
// shipped main database, tables `Records` and `Mailbox`, the run-time settings
// and a CallLog whose notifications go to a recording sink.
//
// Rows are written in a short form, one text per row:
//   "tag|C2|C3|C4|C5|C6|C7|C8|C9|C10"
// with CNP = tag, C1 = the fixture's day, and C11/C12 = true/".wav" when C9 is
// set (false/"" otherwise). dump() reads a table back in the same form, a row
// whose CNP is no seeded tag showing as "new".

#include "CallLog.h"
#include "Clock.h"
#include "Database.h"
#include "EventLog.h"
#include "Globals.h"
#include "RecordStore.h"
#include "RuntimeOptions.h"
#include "TestSupport.h"
#include "Translation.h"
#include "WorkQueues.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <memory>

// Keeps every notification handed over, in order.
class RecordingNotifications : public NotificationSink
{
public:
    void adauganotificare(const QString& recordId, const QString& mailbox, const QString& c1, const QString& c2,
        const QString& c3, const QString& c4, const QString& c5, const QString& c6, const QString& c7,
        const QString& c9, const QString& c10, const QString& c12) override
    {
        calls << QStringList{ recordId, mailbox, c1, c2, c3, c4, c5, c6, c7, c9, c10, c12 };
    }
    QList<QStringList> calls;
};

class CallLogFixture
{
public:
    static constexpr const char* Day = "2024-03-15";

    explicit CallLogFixture(const QDateTime& now = QDateTime(QDate(2024, 3, 15), QTime(12, 0, 0)))
        : clock(now)
        , scopedClock(&clock)
    {
        QVERIFY(folder.isValid());
        QDir().mkpath(folder.paths().TempPath);
        QString error;
        main = Database::open(QString::fromLatin1(Database::MainConnection), folder.mainDatabase(),
            Database::OpenMode::OpenExisting, &error);
        QVERIFY2(main.isOpen(), qPrintable(error));
        store = std::make_unique<RecordStore>(folder.paths());
        store->ensureRecordsTable();
        store->ensureMailboxTable();
        addMailbox(QStringLiteral("201"), QStringLiteral("201, 202"));
        addMailbox(QStringLiteral("305"), QStringLiteral("305"));
        addMailbox(QStringLiteral("400"), QStringLiteral("400"));
        globals.ActiveMailboxes = QStringLiteral("|201|305|");
        translator.MessageTexts[7] = QStringLiteral("OUT");
        translator.MessageTexts[8] = QStringLiteral("IN");
        translator.MessageTexts[9] = QStringLiteral("INT");
        translator.MessageTexts[10] = QStringLiteral("VM");
        translator.MessageTexts[50] = QStringLiteral("Logged");
        translator.MessageTexts[51] = QStringLiteral("Inactive");
        log = std::make_unique<CallLog>(*store, globals, options, translator, queues, &notifications);
        EventLog::instance().setEcho(false);
        EventLog::instance().clear();
    }

    ~CallLogFixture()
    {
        log.reset();
        store.reset();
        main = QSqlDatabase();
        Database::close(QString::fromLatin1(Database::MainConnection));
    }

    void addMailbox(const QString& number, const QString& extensions, int maxMessages = 50, double capacity = 30.0,
        int messages = 0, double used = 0.0)
    {
        Mailbox m;
        m.C1 = number;
        m.C1n = extensions;
        m.C2 = maxMessages;
        m.C3 = capacity;
        m.C4 = messages;
        m.C5 = used;
        store->appendMailbox(m);
    }

    // Settings as "M=90 P=90 F=6 MDS=15 MC=1 MR=0 MIN=5 ROWS=100 IN=1 OUT=1 INTERN=1"
    // (any subset; the rest keep their start values). F is the search factor.
    void applySettings(const QString& text)
    {
        int m = 90;
        int p = 90;
        int f = 6;
        for (const QString& item : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const QString key = item.section(QLatin1Char('='), 0, 0);
            const int v = item.section(QLatin1Char('='), 1).toInt();
            if (key == QLatin1String("M")) {
                m = v;
            } else if (key == QLatin1String("P")) {
                p = v;
            } else if (key == QLatin1String("F")) {
                f = v;
            } else if (key == QLatin1String("MDS")) {
                globals.MaximDurationSearch = QTime(0, 0).addSecs(v);
            } else if (key == QLatin1String("MC")) {
                globals.MultipleCalls = v != 0;
            } else if (key == QLatin1String("MR")) {
                globals.MultipleRecords = v != 0;
            } else if (key == QLatin1String("MIN")) {
                globals.MinimConversationTime = QTime(0, 0).addSecs(v);
            } else if (key == QLatin1String("ROWS")) {
                globals.MonitorRows = v;
            } else if (key == QLatin1String("IN")) {
                options.IncomingCall = v != 0;
            } else if (key == QLatin1String("OUT")) {
                options.OutgoingCall = v != 0;
            } else if (key == QLatin1String("INTERN")) {
                options.InternCall = v != 0;
            } else {
                QTest::qFail(qPrintable(QStringLiteral("unknown setting ") + key), __FILE__, __LINE__);
            }
        }
        const int mDiv = int(std::lround(double(m) / f));
        const int pDiv = int(std::lround(double(p) / f));
        globals.SearchM = QTime(0, 0).addSecs(m);
        globals.SearchP = QTime(0, 0).addSecs(p);
        globals.SearchMDiv = QTime(0, 0).addSecs(mDiv);
        globals.SearchPDiv = QTime(0, 0).addSecs(pDiv);
        globals.SearchMDiv2 = QTime(0, 0).addSecs(2 * mDiv);
        globals.SearchPDiv2 = QTime(0, 0).addSecs(2 * pDiv);
    }

    // A recording id of the day: yyyyMMdd + hhmmss + 8 digits.
    static QString recordingId(const QString& tail) { return QStringLiteral("20240315100000") + tail; }

    CallRecord parseRow(const QString& text, const QString& day = QString::fromLatin1(Day))
    {
        const QStringList f = text.split(QLatin1Char('|'));
        if (f.size() != 10) {
            QTest::qFail(qPrintable(QStringLiteral("bad row ") + text), __FILE__, __LINE__);
            return CallRecord();
        }
        CallRecord r;
        r.CNP = f[0];
        r.C1 = day;
        r.C2 = f[1];
        r.C3 = f[2];
        r.C4 = f[3];
        r.C5 = f[4];
        r.C6 = f[5];
        r.C7 = f[6];
        r.C8 = f[7];
        r.C9 = f[8];
        r.C10 = f[9];
        r.C11 = !r.C9.isEmpty();
        r.C12 = r.C9.isEmpty() ? QString() : QStringLiteral(".wav");
        return r;
    }

    // Writes the rows to `Records` and to the day table, in order.
    void seed(const QStringList& rows, const QString& day = QString::fromLatin1(Day))
    {
        for (const QString& text : rows) {
            const CallRecord r = parseRow(text, day);
            m_tags.insert(r.CNP);
            store->records().append(r);
            store->appendDayRecord(r);
        }
    }

    QString project(const CallRecord& r) const
    {
        const QString tag = m_tags.contains(r.CNP) ? r.CNP : QStringLiteral("new");
        return QStringList{ tag, r.C2, r.C3, r.C4, r.C5, r.C6, r.C7, r.C8, r.C9, r.C10 }.join(QLatin1Char('|'));
    }

    QStringList dump(const QList<CallRecord>& rows) const
    {
        QStringList out;
        for (const CallRecord& r : rows) {
            out << project(r);
        }
        return out;
    }

    QStringList dumpRecords() const { return dump(store->records().all()); }

    // The day table's rows; empty when the day has no call-log file.
    QStringList dumpDay(const QString& day = QString::fromLatin1(Day)) const { return dump(dayRows(day)); }

    QList<CallRecord> dayRows(const QString& day = QString::fromLatin1(Day)) const
    {
        DayDatabase d = store->openDayLog(day, RecordStore::Access::Search);
        if (!d.isOpen() || !d.hasTable()) {
            return {};
        }
        return d.callRecords().all();
    }

    bool dayFileExists(const QString& day = QString::fromLatin1(Day)) const
    {
        return QFileInfo::exists(store->dayLogFile(day));
    }

    // What every row written by the call log keeps: C1 its day, C11/C12 tied to
    // C9 as in the short form, a 25-digit CNP on new rows.
    void checkRowInvariants(const QList<CallRecord>& rows, const QString& day = QString::fromLatin1(Day)) const
    {
        static const QRegularExpression id(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{25}")));
        for (const CallRecord& r : rows) {
            QCOMPARE(r.C1, day);
            QCOMPARE(r.C11, !r.C9.isEmpty());
            QCOMPARE(r.C12, r.C9.isEmpty() ? QString() : QStringLiteral(".wav"));
            if (!m_tags.contains(r.CNP)) {
                QVERIFY2(id.match(r.CNP).hasMatch(), qPrintable(r.CNP));
            }
        }
    }

    // Tags of the notified rows in order, new rows as "new".
    QStringList notifiedTags() const
    {
        QStringList out;
        for (const QStringList& n : notifications.calls) {
            out << (m_tags.contains(n.at(0)) ? n.at(0) : QStringLiteral("new"));
        }
        return out;
    }

    static QString smdr(const QString& date, const QString& time, const QString& party3, const QString& party4,
        const QString& seconds, const QString& type, const QString& trunk)
    {
        return QStringLiteral("^C_SMDR_|1@|") + date + QStringLiteral("|2@|") + time + QStringLiteral("|3@|") + party3
            + QStringLiteral("|4@|") + party4 + QStringLiteral("|5@|") + seconds
            + QStringLiteral("|6@|0|7@||8@||9@|0|10@||11@|") + type + QStringLiteral("|12@|") + trunk
            + QStringLiteral("|13@|");
    }

    FakeClock clock;
    ScopedClock scopedClock;
    TempProgramFolder folder;
    QSqlDatabase main;
    std::unique_ptr<RecordStore> store;
    RuntimeGlobals globals;
    RuntimeOptions options;
    Translator translator;
    WorkQueues queues;
    RecordingNotifications notifications;
    std::unique_ptr<CallLog> log;

private:
    QSet<QString> m_tags;
};
