/*
 * Tests the about dialog, each test on its own box: its fixed size, title and texts, how the
 * version line is rebuilt from a word and the number, that clicking the icon or an address label
 * hands one URL to the replaceable openUrl handler while the box stays open, and that the OK
 * button hides it as accepted.
 */
#include "AboutBox.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

class TestAboutBox : public QObject
{
    Q_OBJECT

private slots:
    void textsAndSize();
    void addressesOpen_data();
    void addressesOpen();
    void okCloses();
};

void TestAboutBox::textsAndSize()
{
    AboutBox box;
    QCOMPARE(box.size(), QSize(560, 415));
    QCOMPARE(box.windowTitle(), QStringLiteral("Despre ..."));
    QCOMPARE(box.ProductName()->text(), QStringLiteral("Voice Mail Ravik"));
    QCOMPARE(box.Version()->text(), QStringLiteral("Versiunea 2.6.1"));
    QCOMPARE(box.AdvSmoothButton1()->focusPolicy(), Qt::NoFocus);
    box.setVersionWord(QStringLiteral("Version"));
    QCOMPARE(box.Version()->text(), QStringLiteral("Version 2.6.1"));
    // An empty translation leaves the number alone.
    box.setVersionWord(QString());
    // The word and the number are still joined by a space, so an empty word gives " 2.6.1", with a
    // leading space.
    QCOMPARE(box.Version()->text(), QStringLiteral(" 2.6.1"));
}

void TestAboutBox::addressesOpen_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("url");
    const QString web = QString::fromLatin1(AboutBox::WebAddress);
    QTest::newRow("icon") << "icon" << web;
    QTest::newRow("web address") << "Label1" << web;
    // The icon and Label1 both open the web address as it is, while Label2 gets "mailto:" put
    // before the mail address.
    QTest::newRow("mail address") << "Label2" << QStringLiteral("mailto:") + QString::fromLatin1(AboutBox::MailAddress);
}

void TestAboutBox::addressesOpen()
{
    QFETCH(QString, control);
    QFETCH(QString, url);
    AboutBox box;
    QList<QUrl> opened;
    // A handler that fails: the failure is dropped.
    box.openUrl = [&](const QUrl& u) { return opened << u, false; };
    box.show();
    // Any control name other than "icon" or "Label1" falls through to Label2.
    QLabel* label = control == QLatin1String("icon") ? box.icon()
        : control == QLatin1String("Label1")         ? box.Label1()
                                                     : box.Label2();
    QTest::mouseClick(label, Qt::LeftButton);
    // Comparing whole lists checks that one click opens exactly one URL, not just the right one.
    QCOMPARE(opened, QList<QUrl>{ QUrl(url) });
    QVERIFY(box.isVisible());
}

void TestAboutBox::okCloses()
{
    AboutBox box;
    box.show();
    box.AdvSmoothButton1()->click();
    QVERIFY(!box.isVisible());
    QCOMPARE(box.result(), int(QDialog::Accepted));
}

QTEST_MAIN(TestAboutBox)
#include "tst_aboutbox.moc"
