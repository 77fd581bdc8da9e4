// The window's file dialogs never make its thread wait on a file system: they
// start only in a folder on a real file system, and name a file's type from its
// name, never from its content.
#include "FileDialogs.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// The start of a WAV file: what a content sniffer takes for audio.
QByteArray wavHeader()
{
    QByteArray b("RIFF");
    b.append("\x24\x00\x00\x00", 4);
    b.append("WAVEfmt ");
    b.append(QByteArray(28, '\0'));
    return b;
}

bool write(const QString& path, const QByteArray& content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

} // namespace

class TestFileDialogs : public QObject
{
    Q_OBJECT

private slots:
    void startFolder_data();
    void startFolder();
    void folderKinds_data();
    void folderKinds();
    void typeComesFromTheNameOnly();
    void dialogsStartInAUsableFolderWithTheNameOnlyProvider_data();
    void dialogsStartInAUsableFolderWithTheNameOnlyProvider();

private:
    QTemporaryDir m_dir;
};

void TestFileDialogs::startFolder_data()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("kept/deeper")));
    QVERIFY(write(m_dir.filePath(QStringLiteral("a file")), "x"));

    QTest::addColumn<QString>("wanted");
    QTest::addColumn<QString>("expected"); // empty: the home folder
    QTest::newRow("nothing asked") << QString() << QString();
    QTest::newRow("a folder on disk") << m_dir.filePath(QStringLiteral("kept/deeper"))
                                      << m_dir.filePath(QStringLiteral("kept/deeper"));
    QTest::newRow("made clean") << m_dir.filePath(QStringLiteral("kept/deeper/../")) << m_dir.filePath("kept");
    QTest::newRow("a folder gone") << m_dir.filePath(QStringLiteral("gone")) << QString();
    QTest::newRow("a file, not a folder") << m_dir.filePath(QStringLiteral("a file")) << QString();
    QTest::newRow("proc") << "/proc" << QString();
    QTest::newRow("a failed save's folder in proc") << "/proc/nope" << QString();
    QTest::newRow("a process's folder") << "/proc/self" << QString();
    QTest::newRow("a folder of proc under a link") << "/proc/self/fd" << QString();
    QTest::newRow("sysfs") << "/sys" << QString();
    QTest::newRow("devices") << "/dev" << QString();
    QTest::newRow("terminals") << "/dev/pts" << QString();
}

void TestFileDialogs::startFolder()
{
    QFETCH(QString, wanted);
    QFETCH(QString, expected);
    QCOMPARE(FileDialogs::startFolder(wanted), expected.isEmpty() ? QDir::homePath() : QDir::cleanPath(expected));
}

void TestFileDialogs::folderKinds_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<int>("kind");
    QTest::newRow("temporary folder") << QDir::tempPath() << int(FileDialogs::Folder::Usable);
    QTest::newRow("root") << QDir::rootPath() << int(FileDialogs::Folder::Usable);
    QTest::newRow("missing") << "/no/such/folder/here" << int(FileDialogs::Folder::Missing);
    QTest::newRow("empty") << QString() << int(FileDialogs::Folder::Missing);
    QTest::newRow("proc") << "/proc" << int(FileDialogs::Folder::PseudoFileSystem);
    QTest::newRow("sysfs") << "/sys/kernel" << int(FileDialogs::Folder::PseudoFileSystem);
    QTest::newRow("devpts") << "/dev/pts" << int(FileDialogs::Folder::PseudoFileSystem);
}

void TestFileDialogs::folderKinds()
{
    QFETCH(QString, folder);
    QFETCH(int, kind);
    if (!folder.isEmpty() && folder.startsWith(QLatin1Char('/')) && kind != int(FileDialogs::Folder::Missing)
        && !QFileInfo(folder).isDir()) {
        QSKIP(qPrintable(folder + QStringLiteral(" is not mounted here")));
    }
    QCOMPARE(int(FileDialogs::checkFolder(folder)), kind);
}

void TestFileDialogs::typeComesFromTheNameOnly()
{
    QVERIFY(m_dir.isValid());
    const QString nameless = m_dir.filePath(QStringLiteral("recording"));
    const QString named = m_dir.filePath(QStringLiteral("notes.wav"));
    QVERIFY(write(nameless, wavHeader()));
    QVERIFY(write(named, "plain text, not a sound\n"));
    const QString wavType
        = QMimeDatabase().mimeTypeForFile(QStringLiteral("x.wav"), QMimeDatabase::MatchExtension).comment();
    QVERIFY(!wavType.isEmpty());

    // Qt's own provider opens the file whose name says nothing and finds a sound.
    QFileIconProvider sniffing;
    QCOMPARE(sniffing.type(QFileInfo(nameless)), wavType);
    NameOnlyIconProvider byName;
    QVERIFY2(byName.type(QFileInfo(nameless)) != wavType, qPrintable(byName.type(QFileInfo(nameless))));
    QCOMPARE(byName.type(QFileInfo(named)), wavType);
    QVERIFY(!byName.icon(QFileInfo(named)).isNull());
    QVERIFY(!byName.icon(QFileInfo(nameless)).isNull());
    // Folders keep their own name, without any reading.
    QCOMPARE(byName.type(QFileInfo(m_dir.path())), sniffing.type(QFileInfo(m_dir.path())));
}

void TestFileDialogs::dialogsStartInAUsableFolderWithTheNameOnlyProvider_data()
{
    QTest::addColumn<bool>("save");
    QTest::addColumn<QString>("wanted");
    QTest::addColumn<QString>("expected"); // empty: the home folder
    QVERIFY(m_dir.isValid());
    QTest::newRow("save, last folder in proc") << true << "/proc/nope" << QString();
    QTest::newRow("save, last folder kept") << true << m_dir.path() << m_dir.path();
    QTest::newRow("folder, in sysfs") << false << "/sys" << QString();
    QTest::newRow("folder, kept") << false << m_dir.path() << m_dir.path();
}

void TestFileDialogs::dialogsStartInAUsableFolderWithTheNameOnlyProvider()
{
    QFETCH(bool, save);
    QFETCH(QString, wanted);
    QFETCH(QString, expected);
    QString shownFolder;
    bool nameOnly = false;
    bool ownWidgets = false;
    QTimer::singleShot(0, this, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        QTRY_VERIFY(dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget()));
        shownFolder = dialog->directory().absolutePath();
        nameOnly = dynamic_cast<const NameOnlyIconProvider*>(dialog->iconProvider()) != nullptr;
        ownWidgets = dialog->testOption(QFileDialog::DontUseNativeDialog);
        dialog->reject();
    });
    const QString chosen = save
        ? FileDialogs::chooseSaveFile(nullptr, QStringLiteral("save"), wanted, { "*.wav", "*.*" }, 1)
        : FileDialogs::chooseFolder(nullptr, QStringLiteral("folder"), wanted);
    QVERIFY(chosen.isEmpty());
    QCOMPARE(shownFolder, QDir::cleanPath(expected.isEmpty() ? QDir::homePath() : expected));
    QVERIFY(nameOnly);
    QVERIFY(ownWidgets);
}

QTEST_MAIN(TestFileDialogs)
#include "tst_filedialogs.moc"
