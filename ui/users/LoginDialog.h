#pragma once

#include <QDialog>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

// The login dialog: user name and password, confirmed with the OK button or
// Enter in either field. After it closes the caller reads LoginAccepted() and,
// when true, the texts exactly as typed. Each showing clears the results and
// the password field (so nobody can confirm the previous user's password by
// pressing Enter) but keeps the user name typed at the previous showing.
// It only collects the texts; a caller that wants a wrong pair refused in the
// dialog sets a credential check, and the dialog then stays open saying so.
class LoginDialog : public QDialog
{
    Q_OBJECT
public:
    explicit LoginDialog(QWidget* parent = nullptr);

    bool LoginAccepted() const { return m_loginAccepted; }
    QString LoginUser() const { return m_loginUser; }
    QString LoginPassword() const { return m_loginPassword; }

    // Captions for the active language (design texts until then).
    void setTexts(const QString& caption, const QString& heading, const QString& userLabel,
        const QString& passwordLabel, const QString& okText, const QString& cancelText);

    // While set, OK closes the dialog only when `check` accepts the typed pair;
    // otherwise `wrongText` is shown, the password emptied and the dialog stays.
    using CredentialCheck = std::function<bool(const QString& user, const QString& password)>;
    void setCredentialCheck(CredentialCheck check, const QString& wrongText);
    QString errorText() const;

    QLineEdit* userEdit() const { return m_userEdit; }
    QLineEdit* passwordEdit() const { return m_passwordEdit; }
    QPushButton* okButton() const { return m_okButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }

protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    void confirm();
    void cancel();

    QLabel* m_heading;
    QLabel* m_userLabel;
    QLabel* m_passwordLabel;
    QLineEdit* m_userEdit;
    QLineEdit* m_passwordEdit;
    QPushButton* m_okButton;
    QPushButton* m_cancelButton;
    QLabel* m_error;
    CredentialCheck m_check;

    bool m_loginAccepted = false;
    QString m_loginUser;
    QString m_loginPassword;
};
