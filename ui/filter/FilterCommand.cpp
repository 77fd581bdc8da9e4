/*
 * Connects the filter dialog to a MultiDayFilter held by this object. Action16Execute() or run()
 * starts the filter with the user's extension, progress is passed straight on, and the filter's
 * end becomes one finished() signal with a message.
 */
#include "FilterCommand.h"

#include "FilterDialog.h"
#include "Translation.h"

FilterCommand::FilterCommand(const RecordStore& store, QWidget* window)
    : QObject(window)
    , m_filter(store)
    , m_dialog(new FilterDialog(window))
{
    connect(&m_filter, &MultiDayFilter::progress, this, &FilterCommand::progress);
    connect(&m_filter, &MultiDayFilter::finished, this, [this](bool ok) {
        QStringList lines;
        // The message is the error line (left out after a cancel), then a failure count and one
        // line per failure; it is empty when neither applies.
        if (!m_filter.error().isEmpty() && !m_filter.wasCancelled()) {
            lines << Translator::activeText("ID0415").arg(m_filter.error());
        }
        if (!m_filter.failures().isEmpty()) {
            lines << Translator::activeText("ID0416").arg(m_filter.failures().size());
            lines += m_filter.failures();
        }
        emit finished(ok, lines.join(QLatin1Char('\n')));
    });
}

bool FilterCommand::Action16Execute()
{
    // The extension is read anew on each call, so a change of user takes effect on the next
    // showing.
    m_dialog->setUserExtension(userExtension ? userExtension() : QString());
    if (m_dialog->exec() != QDialog::Accepted) {
        return false;
    }
    run(m_dialog->criteria());
    return true;
}

void FilterCommand::run(const FilterCriteria& criteria)
{
    m_filter.start(criteria, userExtension ? userExtension() : QString());
    emit started();
}
