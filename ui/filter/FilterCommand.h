#pragma once

#include "MultiDayFilter.h"

#include <QObject>
#include <functional>

class FilterDialog;
class QWidget;

// The window's "Filtrare" command: the filter dialog, then the multi-day filter
// run in slices on the event loop (the window stays responsive and shows the
// progress). A cancelled dialog changes nothing. The result lies in `Temp` when
// finished() comes; days that could not be read are named in its message.
class FilterCommand : public QObject
{
    Q_OBJECT
public:
    FilterCommand(const RecordStore& store, QWidget* window);

    // The logged-in user's extension; empty for a user who sees every one.
    std::function<QString()> userExtension;

    // Shows the dialog modally; on "Filtrează" starts the filter and returns true.
    bool Action16Execute();
    // Starts the filter without the dialog (what "Filtrează" does).
    void run(const FilterCriteria& criteria);

    FilterDialog* dialog() const { return m_dialog; }
    MultiDayFilter& filter() { return m_filter; }
    bool isRunning() const { return m_filter.isRunning(); }

signals:
    // The filter began (the old result is gone): the view becomes the result,
    // which fills until finished().
    void started();
    void progress(int daysDone, int daysTotal);
    // `message` names the failures; empty when every day was read.
    void finished(bool ok, const QString& message);

private:
    MultiDayFilter m_filter;
    FilterDialog* m_dialog;
};
