/*
 * Checks the password helpers. hashPassword makes a salted, self-describing string; isPasswordHash
 * tells such a string from plain text; passwordMatches compares a typed password with either a
 * hash or a legacy plain value. matches runs each case against a fresh hash and against the
 * password kept as plain text, so both paths must give the same answer. The damaged-hash rows are
 * built by editing single fields of a real hash, so each row breaks exactly one thing.
 */
#include "PasswordHash.h"

#include <QtTest>

class TestPasswordHash : public QObject
{
    Q_OBJECT

private slots:
    void matches_data();
    void matches();
    void saltedAndSelfDescribing();
    void damagedHashNeverMatches_data();
    void damagedHashNeverMatches();
};

void TestPasswordHash::matches_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("match");
    QTest::newRow("same") << "parola7" << "parola7" << true;
    QTest::newRow("case differs") << "parola7" << "Parola7" << false;
    QTest::newRow("trailing blank") << "parola7" << "parola7 " << false;
    // An empty password hashes and matches like any other, but a single blank does not match it.
    QTest::newRow("empty matches empty") << "" << "" << true;
    QTest::newRow("empty is no blank") << "" << " " << false;
    QTest::newRow("quote") << "it's'--" << "it's'--" << true;
    QTest::newRow("quote is not ignored") << "it's" << "its" << false;
    QTest::newRow("diacritics") << "Parolă şi ţară" << "Parolă şi ţară" << true;
    QTest::newRow("diacritics differ") << "Parolă" << "Parola" << false;
    // A password shaped like a hash is still hashed normally, and matches skips its plain-text
    // pass.
    QTest::newRow("looks like a hash") << "pbkdf2-sha256$1$x$y" << "pbkdf2-sha256$1$x$y" << true;
}

// A hash matches exactly the password it was made from; a legacy plain-text
// value matches exactly its own text.
void TestPasswordHash::matches()
{
    QFETCH(QString, password);
    QFETCH(QString, typed);
    QFETCH(bool, match);
    const QString stored = hashPassword(password);
    QVERIFY(isPasswordHash(stored));
    QCOMPARE(passwordMatches(stored, typed), match);
    // A plain value shaped like a hash would be read as a hash, so the plain-text pass runs only
    // when isPasswordHash says no.
    if (!isPasswordHash(password)) {
        QCOMPARE(passwordMatches(password, typed), match); // the same row kept as plain text
    }
}

void TestPasswordHash::saltedAndSelfDescribing()
{
    const QString a = hashPassword("secret");
    const QString b = hashPassword("secret");
    QVERIFY(a != b); // a fresh salt each time
    // The four fields are scheme, iterations, salt and key. 200000 is the count hashPassword
    // writes.
    QVERIFY(a.startsWith("pbkdf2-sha256$200000$"));
    QVERIFY(!a.contains("secret"));
    QCOMPARE(a.split('$').size(), 4);
    // Plain text and the empty string are never taken for hashes.
    QVERIFY(!isPasswordHash("secret"));
    QVERIFY(!isPasswordHash(""));
}

void TestPasswordHash::damagedHashNeverMatches_data()
{
    QTest::addColumn<QString>("stored");
    const QString good = hashPassword("secret");
    // p[0] to p[3] are the scheme, iterations, salt and key of a valid hash; each row below alters
    // one of them.
    const QStringList p = good.split('$');
    QTest::newRow("prefix only") << "pbkdf2-sha256$";
    QTest::newRow("missing key") << p[0] + '$' + p[1] + '$' + p[2];
    QTest::newRow("zero iterations") << p[0] + "$0$" + p[2] + '$' + p[3];
    QTest::newRow("absurd iterations") << p[0] + "$999999999999$" + p[2] + '$' + p[3];
    QTest::newRow("bad base64 salt") << p[0] + '$' + p[1] + "$%%%$" + p[3];
    QTest::newRow("short key") << p[0] + '$' + p[1] + '$' + p[2] + "$AAAA";
    // This row is well formed, but the changed count recomputes a different key.
    QTest::newRow("other iterations") << p[0] + "$1000$" + p[2] + '$' + p[3];
}

// A row whose hash was damaged logs nobody in, not even with the password it
// once held or with its own text.
void TestPasswordHash::damagedHashNeverMatches()
{
    QFETCH(QString, stored);
    QVERIFY(!passwordMatches(stored, "secret"));
    // Passing the stored text itself must also fail, so a damaged hash is never treated as plain
    // text.
    QVERIFY(!passwordMatches(stored, stored));
    QVERIFY(!passwordMatches(stored, ""));
}

QTEST_GUILESS_MAIN(TestPasswordHash)
#include "tst_passwordhash.moc"
