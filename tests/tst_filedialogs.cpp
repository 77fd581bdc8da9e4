// The window's file dialogs never make its thread wait on a file system: they
// start only in a folder on a real file system, and name a file's type from its
// name, never from its content.
#include "FileDialogs.h"
#include "HungMount.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <thread>

namespace {

using FileDialogs::Folder;
using FileDialogs::FolderChecker;

// Long enough that a caller who waits for it shows up as not coming back.
constexpr int Forever = 3600 * 1000;
// Short: the first look at a hung folder costs this much.
constexpr int Brief = 50;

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
    void aSilentFolderIsWaitedForOnce();
    void stuckLooksDoNotPileUp();
    void aStuckLookEndsHarmlessly();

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

// A folder that did not answer costs one wait and one thread for the whole run:
// asked again it is NoAnswer at once, and while one caller waits for a folder
// another caller does not wait for it too.
void TestFileDialogs::aSilentFolderIsWaitedForOnce()
{
    const QString hung = QStringLiteral("/net/hung/recordings");
    auto mount = HungMount::make({ hung });
    const auto releaseAtEnd = qScopeGuard([&] { mount->release(); });
    const FolderChecker checker(HungMount::lookOf(mount));

    QCOMPARE(checker.check(hung, Brief), Folder::NoAnswer);
    QCOMPARE(mount->looks(), 1);
    QCOMPARE(checker.outstanding(), 1);
    Folder again = Folder::Usable;
    QVERIFY(answersWhileHung(*mount, [&] { again = checker.check(hung, Forever); }));
    QCOMPARE(again, Folder::NoAnswer);
    QString start;
    QVERIFY(answersWhileHung(*mount, [&] { start = checker.startFolder(hung + QStringLiteral("/"), Forever); }));
    QCOMPARE(start, QDir::homePath());
    QCOMPARE(mount->looks(), 1);
    QCOMPARE(checker.outstanding(), 1);
    // Other folders are still looked at.
    QCOMPARE(checker.check(QStringLiteral("/srv/answers"), Forever), Folder::Usable);
    QCOMPARE(mount->looks(), 2);

    // Two callers at once: one waits for the look, the other goes home at once.
    const QString other = QStringLiteral("/net/hung/other");
    auto second = HungMount::make({ other });
    const auto releaseSecond = qScopeGuard([&] { second->release(); });
    const FolderChecker shared(HungMount::lookOf(second));
    Folder waited = Folder::NoAnswer;
    std::thread waiter([&] { waited = shared.check(other, Forever); });
    const bool looking = QTest::qWaitFor([&] { return shared.outstanding() == 1; });
    Folder meanwhile = Folder::Usable;
    const bool atOnce = looking && answersWhileHung(*second, [&] { meanwhile = shared.check(other, Forever); });
    second->release();
    waiter.join();
    QVERIFY(looking);
    QVERIFY(atOnce);
    QCOMPARE(meanwhile, Folder::NoAnswer);
    QCOMPARE(second->looks(), 1);
    QCOMPARE(waited, Folder::Usable); // its answer came within the waiter's time
}

// Every stuck look holds a thread: past the cap no thread is started and the
// dialog starts at home, whatever folder is asked; a folder turned away only by
// the cap is looked at once the stuck looks have ended.
void TestFileDialogs::stuckLooksDoNotPileUp()
{
    QStringList hung;
    for (int i = 0; i <= FolderChecker::MaxLooks; ++i) {
        hung << QStringLiteral("/net/hung/%1").arg(i);
    }
    auto mount = HungMount::make(hung);
    const auto releaseAtEnd = qScopeGuard([&] { mount->release(); });
    const FolderChecker checker(HungMount::lookOf(mount));
    for (int i = 0; i < FolderChecker::MaxLooks; ++i) {
        QCOMPARE(checker.check(hung.at(i), Brief), Folder::NoAnswer);
    }
    QCOMPARE(mount->looks(), FolderChecker::MaxLooks);
    QCOMPARE(checker.outstanding(), FolderChecker::MaxLooks);

    const QString answering = QStringLiteral("/srv/answers");
    Folder last = Folder::Usable;
    QString start;
    QVERIFY(answersWhileHung(*mount, [&] {
        last = checker.check(hung.last(), Forever);
        start = checker.startFolder(answering, Forever);
    }));
    QCOMPARE(last, Folder::NoAnswer);
    QCOMPARE(start, QDir::homePath());
    QCOMPARE(mount->looks(), FolderChecker::MaxLooks);

    mount->release();
    QTRY_COMPARE(checker.outstanding(), 0);
    QCOMPARE(checker.startFolder(answering, Forever), answering);
    QCOMPARE(checker.check(hung.last(), Forever), Folder::Usable);
    QCOMPARE(mount->looks(), FolderChecker::MaxLooks + 2);
}

// A look that returns after its caller gave up ends its thread; its answer
// changes nothing (the folder stays silent for the run), even when the checker
// that started it is gone.
void TestFileDialogs::aStuckLookEndsHarmlessly()
{
    const QString hung = QStringLiteral("/net/hung/recordings");
    const QString alsoHung = QStringLiteral("/net/hung/archive");
    auto mount = HungMount::make({ hung, alsoHung });
    const auto releaseAtEnd = qScopeGuard([&] { mount->release(); });
    const FolderChecker checker(HungMount::lookOf(mount));
    QCOMPARE(checker.check(hung, Brief), Folder::NoAnswer);
    {
        const FolderChecker gone(HungMount::lookOf(mount));
        QCOMPARE(gone.check(alsoHung, Brief), Folder::NoAnswer);
    }
    QCOMPARE(mount->looks(), 2);

    mount->release();
    QTRY_COMPARE(checker.outstanding(), 0);
    QTRY_COMPARE(mount->returned(), 2);
    // The threads have ended: the checker holds the last copy of the look but
    // the test's.
    QTRY_COMPARE(mount.use_count(), 2L);
    QCOMPARE(checker.check(hung, Forever), Folder::NoAnswer);
    QCOMPARE(mount->looks(), 2);
}

QTEST_MAIN(TestFileDialogs)
#include "tst_filedialogs.moc"
