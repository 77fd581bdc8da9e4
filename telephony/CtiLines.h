#pragma once

#include <QDateTime>
#include <QString>
#include <vector>

// One row of table `Lines`: a monitored mailbox and the TAPI line bound to it.
struct CtiLineRow
{
    QString C0; // mailbox number, the monitored extension
    int C1 = -1; // index of the bound line in the control's Lines; -1 while unbound
    QString C1n; // name of the line the mailbox's "Line CTI " setting names
    QString C2; // remote number of the followed call; empty when none is followed
    QString C3; // trunk of the followed call, at least three digits
    bool C4 = false; // record flag
    int C5 = -1; // summary state of the line's calls (see CtiScan::StareLinieCTI)
    QDateTime C6; // conference with the recorder seen; invalid (0) when none is followed
    QDateTime C7; // end of the followed call; invalid (0) otherwise
    qint64 C8 = 0; // tick (ms) of the last stamped recording attempt, or of a call's start or end
    int C9 = 0; // recording attempts counted for the current call

    bool bound() const { return C1 >= 0; }
    bool following() const { return C6.isValid(); }
    // Back to "no followed call": number, trunk, start and stop cleared, the
    // attempts reset and stamped with `tick`.
    void clearCall(qint64 tick)
    {
        C2.clear();
        C3.clear();
        C6 = QDateTime();
        C7 = QDateTime();
        C8 = tick;
        C9 = 0;
    }
};

// The in-memory table `Lines`, one row per monitored mailbox, rebuilt at every
// start and never stored. Nothing displays it, so it is a plain container; the
// lookups compare exactly (case counts) and return the first row that matches,
// or nullptr. Row pointers stay valid until the next append or clear.
// GUI thread only.
class CtiLines
{
public:
    void clear() { m_rows.clear(); }
    void append(const CtiLineRow& row) { m_rows.push_back(row); }

    CtiLineRow* byExtension(const QString& extension);
    CtiLineRow* byName(const QString& lineName);
    CtiLineRow* byLine(int lineIndex);

    std::vector<CtiLineRow>& rows() { return m_rows; }
    const std::vector<CtiLineRow>& rows() const { return m_rows; }

private:
    std::vector<CtiLineRow> m_rows;
};
