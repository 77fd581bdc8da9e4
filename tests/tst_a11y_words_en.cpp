// No Romanian word in the English windows, dialogs, message boxes and event
// log of the real program: the language is changed in the translation editor
// of a running program, then a session makes every refusal, failure message
// and event-log line appear (tests/A11yWords.h tells how words are told apart
// and which texts may show in either language).
#include "A11yWords.h"

class TestA11yWordsEnglish : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { m_check.start(); }
    void cleanupTestCase() { m_check.stop(); }

    void switchToEnglish()
    {
        m_check.switchToEnglish();
        m_check.nothingFound();
    }
    void session()
    {
        m_check.runSession();
        m_check.nothingFound();
    }
    void dialogs()
    {
        m_check.readDialogs();
        m_check.nothingFound();
    }
    void windowsAndEventLog()
    {
        m_check.readWindowsAndEventLog();
        m_check.nothingFound();
    }

private:
    A11yWords m_check;
};

QTEST_MAIN(TestA11yWordsEnglish)
#include "tst_a11y_words_en.moc"
