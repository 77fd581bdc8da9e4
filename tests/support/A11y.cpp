/*
 * Drives the accessibility harness a11y.py and reads the X server's window list for tests. Each
 * instance query builds its arguments with common() (the command, --app and --wait, then role,
 * name and window when given), runs them through run() with the interpreter from E2e::python(),
 * and parses the standard output as JSON. run() is the only place that sets m_error, so
 * lastError() describes the last harness command. The static window helpers need no harness: they
 * parse the text printed by xwininfo and xprop with regular expressions, and each call starts a
 * fresh process.
 */
#include "A11y.h"

#include "E2eSupport.h"

#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>

namespace {
QString harness() { return E2e::script(QStringLiteral("a11y.py")); }

// The Debian interpreter carries pyatspi.
QString interpreter() { return E2e::python(); }

// Waits at most 10 s; when xwininfo is missing or hangs, whatever was printed so far (often
// nothing) is returned, and callers then find no matching line.
QString xwininfo(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("xwininfo"), args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// A name as xwininfo prints it, each byte past ASCII as \xNN, read back as UTF-8.
QString xwininfoName(const QString& printed)
{
    // Walks the bytes once: a backslash, an 'x' and two hex digits become one byte, and the index
    // skips the three extra characters; anything else, including a backslash not followed by two
    // hex digits, is copied unchanged. Example: the printed text Caf\xc3\xa9 yields the bytes 43
    // 61 66 C3 A9, read back as Café.
    QByteArray bytes;
    const QByteArray in = printed.toUtf8();
    for (qsizetype i = 0; i < in.size(); ++i) {
        bool hex = false;
        const int byte = i + 3 < in.size() && in[i] == '\\' && in[i + 1] == 'x' ? in.mid(i + 2, 2).toInt(&hex, 16) : 0;
        if (hex) {
            bytes += char(byte);
            i += 3;
        } else {
            bytes += in[i];
        }
    }
    return QString::fromUtf8(bytes);
}
} // namespace

QSize A11y::windowSize(const QString& name)
{
    // Matches a -children line such as `0x1e00004 "Orvendal": ("orvendal" "Orvendal")
    // 1024x768+0+0  +0+0`, capturing the quoted name, 1024 and 768. The name is compared as
    // printed, without xwininfoName, and by prefix, so the first listed window whose name begins
    // with `name` wins.
    static const QRegularExpression window(QStringLiteral("^\\s+0x[0-9a-f]+ \"(.*)\": \\(.*\\)\\s+(\\d+)x(\\d+)\\+"));
    const QString out = xwininfo({ QStringLiteral("-root"), QStringLiteral("-children") });
    for (const QString& line : out.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = window.match(line);
        if (m.hasMatch() && m.captured(1).startsWith(name)) {
            return QSize(m.captured(2).toInt(), m.captured(3).toInt());
        }
    }
    return {};
}

QSize A11y::screenSize()
{
    const QString info = xwininfo({ QStringLiteral("-root") });
    static const QRegularExpression width(QStringLiteral("Width: (\\d+)"));
    static const QRegularExpression height(QStringLiteral("Height: (\\d+)"));
    return QSize(width.match(info).captured(1).toInt(), height.match(info).captured(1).toInt());
}

QStringList A11y::stackingOrder()
{
    QStringList names;
    static const QRegularExpression named(QStringLiteral("^\\s+0x[0-9a-f]+ \"(.*)\": "));
    const QString out = xwininfo({ QStringLiteral("-root"), QStringLiteral("-children") });
    for (const QString& line : out.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = named.match(line);
        if (m.hasMatch()) {
            names << m.captured(1);
        }
    }
    return names;
}

QStringList A11y::windowIds(const QString& name)
{
    QStringList ids;
    static const QRegularExpression named(QStringLiteral("^\\s+(0x[0-9a-f]+) \"(.*)\": "));
    // -tree descends to every depth, so a client window nested in a manager's frame is found as
    // well; here the name is unescaped before the prefix test.
    const QString out = xwininfo({ QStringLiteral("-root"), QStringLiteral("-tree") });
    for (const QString& line : out.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = named.match(line);
        if (m.hasMatch() && xwininfoName(m.captured(2)).startsWith(name)) {
            ids << m.captured(1);
        }
    }
    return ids;
}

QString A11y::managedWindow(const QString& name, QString* state)
{
    static const QRegularExpression wmState(QStringLiteral("window state: (\\w+)"));
    // Tries the ids in xwininfo's order and returns the first whose WM_STATE is present and not
    // Withdrawn; a window without the property gives no match and is skipped.
    for (const QString& id : windowIds(name)) {
        QProcess p;
        p.start(QStringLiteral("xprop"), { QStringLiteral("-id"), id, QStringLiteral("WM_STATE") });
        p.waitForFinished(10000);
        const QRegularExpressionMatch m = wmState.match(QString::fromUtf8(p.readAllStandardOutput()));
        if (m.hasMatch() && m.captured(1) != QLatin1String("Withdrawn")) {
            if (state) {
                *state = m.captured(1);
            }
            return id;
        }
    }
    // Cleared so a caller never keeps a state from an earlier call when nothing is managed.
    if (state) {
        state->clear();
    }
    return {};
}

QString A11y::managedState(const QString& name)
{
    QString state;
    managedWindow(name, &state);
    return state;
}

A11y::A11y(const QString& application)
    : m_application(application)
{
}

bool A11y::inSession() { return qEnvironmentVariableIsSet("ORVENDAL_A11Y_SESSION"); }

QByteArray A11y::run(const QStringList& args, bool* ok)
{
    QProcess p;
    p.start(interpreter(), QStringList{ harness() } + args);
    // The harness bounds its own searches and waits; this only catches a hang.
    const bool finished = p.waitForFinished(600000);
    // Standard output is read before any kill, so whatever the harness printed is still returned.
    const QByteArray out = p.readAllStandardOutput();
    *ok = finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    m_error = *ok ? QString() : QString::fromUtf8(p.readAllStandardError()).trimmed();
    // A hang past ten minutes replaces the standard-error text with the command that hung, after
    // the harness is killed and reaped.
    if (!finished) {
        p.kill();
        p.waitForFinished();
        m_error = QStringLiteral("the harness did not answer: ") + args.join(QLatin1Char(' '));
    }
    return out;
}

static QStringList common(const QString& command, const QString& app, const QString& role, const QString& name,
    const QString& window, double waitS)
{
    // Role, name and window are added only when non-empty, which the harness takes as 'any'.
    QStringList args{ command, QStringLiteral("--app"), app, QStringLiteral("--wait"), QString::number(waitS) };
    if (!role.isEmpty()) {
        args << QStringLiteral("--role") << role;
    }
    if (!name.isEmpty()) {
        args << QStringLiteral("--name") << name;
    }
    if (!window.isEmpty()) {
        args << QStringLiteral("--window") << window;
    }
    return args;
}

QJsonArray A11y::find(const QString& role, const QString& name, const QString& window, double waitS)
{
    bool ok = false;
    const QByteArray out = run(common(QStringLiteral("find"), m_application, role, name, window, waitS), &ok);
    // A failed run and output that is not a JSON array both give an empty array; lastError() is
    // set only in the first case.
    return ok ? QJsonDocument::fromJson(out).array() : QJsonArray();
}

QJsonArray A11y::texts(const QString& window, double waitS)
{
    bool ok = false;
    const QByteArray out = run(common(QStringLiteral("texts"), m_application, {}, {}, window, waitS), &ok);
    return ok ? QJsonDocument::fromJson(out).array() : QJsonArray();
}

QJsonObject A11y::first(const QString& role, const QString& name, const QString& window, double waitS)
{
    const QJsonArray all = find(role, name, window, waitS);
    return all.isEmpty() ? QJsonObject() : all.first().toObject();
}

bool A11y::hasState(const QJsonObject& object, const QString& state)
{
    return object.value(QStringLiteral("states")).toArray().contains(state);
}

bool A11y::click(const QString& role, const QString& name, const QString& window, double waitS)
{
    bool ok = false;
    run(common(QStringLiteral("click"), m_application, role, name, window, waitS), &ok);
    return ok;
}

bool A11y::choose(const QString& name, const QString& item, const QString& window, double waitS)
{
    bool ok = false;
    run(common(QStringLiteral("choose"), m_application, QStringLiteral("combo box"), name, window, waitS)
            << QStringLiteral("--text") << item,
        &ok);
    return ok;
}

bool A11y::setText(const QString& role, const QString& name, const QString& text, const QString& window, double waitS)
{
    bool ok = false;
    run(common(QStringLiteral("set-text"), m_application, role, name, window, waitS)
            << QStringLiteral("--text") << text,
        &ok);
    return ok;
}

bool A11y::wait(
    const QString& role, const QString& name, const QString& window, const QStringList& condition, double timeoutS)
{
    bool ok = false;
    // The search wait is 0 here, so --timeout alone bounds how long the harness waits for the
    // condition.
    run(common(QStringLiteral("wait"), m_application, role, name, window, 0)
            << condition << QStringLiteral("--timeout") << QString::number(timeoutS),
        &ok);
    return ok;
}

bool A11y::waitForState(
    const QString& role, const QString& name, const QString& state, const QString& window, double timeoutS)
{
    return wait(role, name, window, { QStringLiteral("--state"), state }, timeoutS);
}

bool A11y::waitWithoutState(
    const QString& role, const QString& name, const QString& state, const QString& window, double timeoutS)
{
    return wait(role, name, window, { QStringLiteral("--without-state"), state }, timeoutS);
}

bool A11y::waitUntilGone(const QString& role, const QString& name, const QString& window, double timeoutS)
{
    return wait(role, name, window, { QStringLiteral("--gone") }, timeoutS);
}

A11y::Table A11y::table(const QString& untilColumn, const QString& untilValue, double timeoutS, const QString& window)
{
    // The object search gets the default WaitS, while --timeout bounds the wait for the last row;
    // untilColumn Status with untilValue Done sends '--until-last Status=Done'.
    QStringList args = common(QStringLiteral("table"), m_application, {}, {}, window, WaitS);
    args << QStringLiteral("--timeout") << QString::number(timeoutS);
    if (!untilColumn.isEmpty()) {
        args << QStringLiteral("--until-last") << untilColumn + QLatin1Char('=') + untilValue;
    }
    bool ok = false;
    const QJsonObject o = QJsonDocument::fromJson(run(args, &ok)).object();
    Table t;
    t.ok = ok;
    if (!ok) {
        return t;
    }
    for (const QJsonValue& c : o.value(QStringLiteral("columns")).toArray()) {
        t.columns << c.toString();
    }
    for (const QJsonValue& r : o.value(QStringLiteral("rows")).toArray()) {
        QStringList cells;
        for (const QJsonValue& c : r.toArray()) {
            cells << c.toString();
        }
        t.rows << cells;
    }
    t.elapsed = o.value(QStringLiteral("elapsed")).toDouble();
    // A rectangle arrives as [x, y, width, height]; any other length gives a null QRect, which
    // headers keep so each entry still lines up with its column.
    auto rect = [](const QJsonValue& v) {
        const QJsonArray a = v.toArray();
        return a.size() == 4 ? QRect(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt()) : QRect();
    };
    t.area = rect(o.value(QStringLiteral("area")));
    for (const QJsonValue& h : o.value(QStringLiteral("headers")).toArray()) {
        t.headers << rect(h);
    }
    for (const QJsonValue& v : o.value(QStringLiteral("selected")).toArray()) {
        t.selected << v.toBool();
    }
    return t;
}
