#pragma once

// A test's questions to a running program through the accessibility bus, asked
// with the harness a11y.py beside this file (its header tells how a session is
// set up; tests named tst_a11y_*.cpp run inside one by themselves). Each call
// runs one harness command and reads its JSON answer; failures give empty
// results and say why in lastError().

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

class A11y
{
public:
    // How long a search or a wait goes on by default: long enough for a machine
    // busy with other work; each ends as soon as what it awaits is there.
    static constexpr double WaitS = 120;

    explicit A11y(const QString& application = QStringLiteral("Orvendal"));

    // True inside a session of a11y.py (else a test should QSKIP).
    static bool inSession();

    // Every object of `role` named `name` (either may be empty: any), in windows
    // titled `window` (empty: any). Waits up to `waitS` for the first match.
    // Each entry has "role", "name", "states", "text" and "window".
    QJsonArray find(const QString& role, const QString& name, const QString& window = {}, double waitS = WaitS);
    // Every object of the windows titled `window` (empty: all), shown or not,
    // with the cells of tables and the items of lists: each entry has "role",
    // "name", "description", "text", "window" and "showing".
    QJsonArray texts(const QString& window = {}, double waitS = WaitS);
    // The first match's object, or an empty object.
    QJsonObject first(const QString& role, const QString& name, const QString& window = {}, double waitS = WaitS);
    static bool hasState(const QJsonObject& object, const QString& state);

    // Waits until an object of `role` named `name` has `state` (waitForState) or
    // is there without it (waitWithoutState), or until none is left showing
    // (waitUntilGone). False when that does not come within `timeoutS`; then
    // lastError() says what was awaited and what was seen instead.
    bool waitForState(const QString& role, const QString& name, const QString& state, const QString& window = {},
        double timeoutS = WaitS);
    bool waitWithoutState(const QString& role, const QString& name, const QString& state, const QString& window = {},
        double timeoutS = WaitS);
    bool waitUntilGone(const QString& role, const QString& name, const QString& window = {}, double timeoutS = WaitS);

    bool click(const QString& role, const QString& name, const QString& window = {}, double waitS = WaitS);
    bool setText(const QString& role, const QString& name, const QString& text, const QString& window = {},
        double waitS = WaitS);
    // Picks `item` in the drop-down list `name` with the pointer and the keyboard.
    bool choose(const QString& name, const QString& item, const QString& window = {}, double waitS = WaitS);

    struct Table
    {
        bool ok = false;
        QStringList columns;
        QList<QStringList> rows;
        double elapsed = 0; // seconds the harness waited
        QRect area; // the table on the screen
        QList<QRect> headers; // each column title on the screen (null where unknown)
        QList<bool> selected; // each column: whether it holds a selected cell
    };
    // The first table's titles and cell texts. With `untilColumn`, waits up to
    // `timeoutS` until the last row's cell under that title reads `untilValue`.
    // With `window`, the first table of the window of that title.
    Table table(const QString& untilColumn = {}, const QString& untilValue = {}, double timeoutS = WaitS,
        const QString& window = {});

    QString lastError() const { return m_error; }

    // As the X server has them (xwininfo): the size of the first top-level window
    // whose name starts with `name` (invalid when there is none), and the screen's.
    static QSize windowSize(const QString& name);
    static QSize screenSize();
    // Top-level windows by name, top-most first, as the X server stacks them.
    static QStringList stackingOrder();
    // The X windows whose name starts with `name`, at any depth (under a window
    // manager a program's window lies inside the manager's frame), as hexadecimal ids.
    static QStringList windowIds(const QString& name);
    // The first of them that a window manager manages, and the state it gave it
    // (WM_STATE: "Normal", "Iconic"); empty where none did, as without a manager.
    static QString managedWindow(const QString& name, QString* state = nullptr);
    static QString managedState(const QString& name);

private:
    QByteArray run(const QStringList& args, bool* ok);
    bool wait(
        const QString& role, const QString& name, const QString& window, const QStringList& condition, double timeoutS);

    QString m_application;
    QString m_error;
};
