#pragma once

#include <QDialog>
#include <QUrl>
#include <functional>

class QLabel;
class QPushButton;

// The about box (form Aboutbox): the program's name, icon and version, the
// maker's web and mail addresses, closed by its OK button. Clicking the icon or
// the web address opens the web page, the mail address starts a new mail; a
// failure to open either is ignored.
class AboutBox : public QDialog
{
    Q_OBJECT
public:
    static constexpr const char* WebAddress = "https://www.orvendal.example";
    static constexpr const char* MailAddress = "support@orvendal.example";

    explicit AboutBox(QWidget* parent = nullptr);

    // The version label's text: the translation of its word followed by " 2.6.1".
    void setVersionWord(const QString& word);

    QLabel* ProductName() const { return m_productName; }
    QLabel* Version() const { return m_version; }
    QLabel* Label1() const { return m_web; }
    QLabel* Label2() const { return m_mail; }
    QLabel* icon() const { return m_icon; }
    QPushButton* AdvSmoothButton1() const { return m_ok; }

    // How addresses are opened; the desktop's handler unless a test replaces it.
    std::function<bool(const QUrl&)> openUrl;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLabel* m_icon = nullptr;
    QLabel* m_productName = nullptr;
    QLabel* m_version = nullptr;
    QLabel* m_web = nullptr;
    QLabel* m_mail = nullptr;
    QPushButton* m_ok = nullptr;
};
