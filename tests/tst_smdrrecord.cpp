/*
 * Checks two free functions with table-driven Qt tests: substr, which takes a field number and a
 * record and returns the text between that field's "|N@|" marker and the next field's marker, and
 * SMDRValid, which judges a start time and a count of talk seconds against the current time. The
 * date rows need a fixed now, so dateCheck installs a FakeClock through ScopedClock at the same
 * instant that dateCheck_data uses to compute its limit row.
 */
#include "Clock.h"
#include "SmdrRecord.h"

#include <QTest>

// Fields of the call-accounting record and the link's date check.
class TestSmdrRecord : public QObject
{
    Q_OBJECT
private slots:
    void fields_data();
    void fields();
    void dateCheck_data();
    void dateCheck();
};

namespace {
// Each field N lies between "|N@|" and "|N+1@|". Fields 7, 8 and 10 are empty and field 12 keeps
// its blanks, so the rows show that nothing is trimmed.
const QString Record = QStringLiteral("^C_SMDR_|1@|2024-03-15|2@|10:14:00|3@|201|4@|0721000111|5@|65|6@|0|7@||8@||9@|0"
                                      "|10@||11@|1|12@| 5 |13@|");
}

void TestSmdrRecord::fields_data()
{
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("record");
    QTest::addColumn<QString>("value");
    QTest::newRow("date") << 1 << Record << "2024-03-15";
    QTest::newRow("time") << 2 << Record << "10:14:00";
    QTest::newRow("talk seconds") << 5 << Record << "65";
    QTest::newRow("empty field") << 7 << Record << "";
    QTest::newRow("type, not confused with field 1") << 11 << Record << "1";
    QTest::newRow("trunk as it stands") << 12 << Record << " 5 ";
    // With "|13@|" gone, field 12 has an opening marker but no closing one, and the expected
    // result is empty rather than the rest of the record.
    QTest::newRow("field 12 without closing marker") << 12 << QString(Record).remove(QStringLiteral("|13@|")) << "";
    QTest::newRow("no opening marker") << 5 << QString(Record).remove(QStringLiteral("|5@|")) << "";
    QTest::newRow("closing marker first") << 2 << QStringLiteral("x|3@|a|2@|b") << "";
    QTest::newRow("first occurrences") << 3 << QStringLiteral("|3@|a|4@|b|3@|c|4@|") << "a";
    QTest::newRow("no record") << 5 << QString() << "";
}

void TestSmdrRecord::fields()
{
    QFETCH(int, field);
    QFETCH(QString, record);
    QFETCH(QString, value);
    QCOMPARE(substr(field, record), value);
}

void TestSmdrRecord::dateCheck_data()
{
    // The clock stands at 2024-03-15 12:00:00.
    const QDateTime now(QDate(2024, 3, 15), QTime(12, 0, 0));
    // The start for the limit rows, in the form the check reads. At that instant with no talk time
    // the row is invalid, and one talk second makes the same start valid.
    const QString limit = now.addDays(-180000).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("talk");
    QTest::addColumn<bool>("valid");
    QTest::newRow("today") << "2024-03-15 10:14:00"
                           << "65" << true;
    QTest::newRow("not the fixed form counts as yesterday") << "31/12/2017 10:00:00"
                                                            << "65" << true;
    QTest::newRow("empty") << ""
                           << "" << true;
    QTest::newRow("in the future") << "2030-01-01 00:00:00"
                                   << "0" << true;
    QTest::newRow("exactly 180000 days ago") << limit << "0" << false;
    QTest::newRow("180000 days ago less the talk time") << limit << "1" << true;
    QTest::newRow("year 1") << "0001-01-01 00:00:00"
                            << "0" << false;
}

void TestSmdrRecord::dateCheck()
{
    QFETCH(QString, start);
    QFETCH(QString, talk);
    QFETCH(bool, valid);
    FakeClock clock(QDateTime(QDate(2024, 3, 15), QTime(12, 0, 0)));
    ScopedClock scoped(&clock);
    QCOMPARE(SMDRValid(start, talk), valid);
}

QTEST_GUILESS_MAIN(TestSmdrRecord)
#include "tst_smdrrecord.moc"
