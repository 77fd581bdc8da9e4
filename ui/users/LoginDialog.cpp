/*
 * Collects a user name and password in a fixed-size dialog. The OK button, or Enter in either
 * field, runs confirm. With no credential check set, confirm always accepts and records the typed
 * texts; when a check is set and refuses the pair, it shows the error label, empties the password
 * and keeps the dialog open. Each showing clears the results and the password, and the caller
 * reads LoginAccepted, LoginUser and LoginPassword after the dialog closes.
 */
#include "LoginDialog.h"

#include "DialogStyle.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

LoginDialog::LoginDialog(QWidget* parent)
    : QDialog(parent,
        Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
            | Qt::WindowCloseButtonHint)
    , m_heading(new QLabel(this))
    , m_userLabel(new QLabel(this))
    , m_passwordLabel(new QLabel(this))
    , m_userEdit(new QLineEdit(this))
    , m_passwordEdit(new QLineEdit(this))
    , m_okButton(new QPushButton(this))
    , m_cancelButton(new QPushButton(this))
    , m_error(new QLabel(this))
{
    setObjectName(QStringLiteral("Parola"));
    setFixedSize(470, 171);
    DialogStyle::applyWindowBackground(this);

    auto* picture = new QLabel(this);
    picture->setFixedSize(48, 48);
    picture->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(48, 48));

    m_heading->setObjectName(QStringLiteral("Label3"));
    m_userLabel->setObjectName(QStringLiteral("Label1"));
    m_passwordLabel->setObjectName(QStringLiteral("Label2"));
    m_userEdit->setObjectName(QStringLiteral("Edit1"));
    m_passwordEdit->setObjectName(QStringLiteral("Edit2"));
    m_okButton->setObjectName(QStringLiteral("AdvSmoothButton1"));
    m_cancelButton->setObjectName(QStringLiteral("AdvSmoothButton2"));

    QFont headingFont = m_heading->font();
    headingFont.setBold(true);
    m_heading->setFont(headingFont);
    m_userEdit->setFixedWidth(161);
    m_passwordEdit->setFixedWidth(161);
    m_passwordEdit->setEchoMode(QLineEdit::Password);
    m_userLabel->setBuddy(m_userEdit);
    m_passwordLabel->setBuddy(m_passwordEdit);

    for (QPushButton* button : { m_okButton, m_cancelButton }) {
        button->setFixedSize(120, 30);
        // With auto-default off, a focused button does not become the default, so Enter in a field
        // reaches confirm only through the returnPressed connections.
        button->setAutoDefault(false);
        DialogStyle::applyButtonStyle(button);
    }
    connect(m_okButton, &QPushButton::clicked, this, &LoginDialog::confirm);
    connect(m_cancelButton, &QPushButton::clicked, this, &LoginDialog::cancel);
    connect(m_userEdit, &QLineEdit::returnPressed, this, &LoginDialog::confirm);
    connect(m_passwordEdit, &QLineEdit::returnPressed, this, &LoginDialog::confirm);

    auto* fields = new QGridLayout;
    fields->addWidget(m_userLabel, 0, 0);
    fields->addWidget(m_userEdit, 0, 1);
    fields->addWidget(m_passwordLabel, 1, 0);
    fields->addWidget(m_passwordEdit, 1, 1);
    fields->setColumnStretch(2, 1);

    m_error->setObjectName(QStringLiteral("LoginError"));
    m_error->setStyleSheet(QStringLiteral("color: #B00000;"));
    // The error label stays hidden until a check refuses a pair; while hidden, errorText returns
    // an empty string.
    m_error->hide();

    auto* right = new QVBoxLayout;
    right->addWidget(m_heading);
    right->addLayout(fields);
    right->addWidget(m_error);
    right->addStretch();

    auto* top = new QHBoxLayout;
    top->addWidget(picture, 0, Qt::AlignTop);
    top->addLayout(right, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_okButton);
    buttons->addWidget(m_cancelButton);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addLayout(buttons);

    // These texts remain until the caller calls setTexts for the active language.
    setTexts(QStringLiteral("Autentificare"), QStringLiteral("Introduceţi numele si parola"),
        QStringLiteral("Utilizator"), QStringLiteral("Parolă"), QStringLiteral("Bine"), QStringLiteral("Renunţă"));
}

void LoginDialog::setTexts(const QString& caption, const QString& heading, const QString& userLabel,
    const QString& passwordLabel, const QString& okText, const QString& cancelText)
{
    setWindowTitle(caption);
    m_heading->setText(heading);
    m_userLabel->setText(userLabel);
    m_passwordLabel->setText(passwordLabel);
    m_okButton->setText(okText);
    m_cancelButton->setText(cancelText);
}

void LoginDialog::showEvent(QShowEvent* event)
{
    // Results and password are cleared at each showing, but the user name typed before is kept.
    m_loginAccepted = false;
    m_loginUser.clear();
    m_loginPassword.clear();
    m_passwordEdit->clear();
    m_error->hide();
    QDialog::showEvent(event);
    // Focus is set after the base showEvent so that it lands on the user name field.
    m_userEdit->setFocus();
}

bool LoginDialog::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate) {
        // Each time the window is activated, focus returns to the user name field, even after a
        // refused pair moved it to the password.
        m_userEdit->setFocus();
    }
    return QDialog::event(event);
}

void LoginDialog::setCredentialCheck(CredentialCheck check, const QString& wrongText)
{
    m_check = std::move(check);
    m_error->setText(wrongText);
    // Hiding the label keeps a text from an earlier check from showing until the new check refuses
    // a pair.
    m_error->hide();
}

QString LoginDialog::errorText() const
{
    return m_error->isHidden() ? QString() : m_error->text();
}

void LoginDialog::confirm()
{
    // On refusal the user name is kept and only the password is emptied, so the user types just
    // the password again.
    if (m_check && !m_check(m_userEdit->text(), m_passwordEdit->text())) {
        m_loginAccepted = false;
        m_passwordEdit->clear();
        m_error->show();
        m_passwordEdit->setFocus();
        return;
    }
    m_loginAccepted = true;
    // The texts are recorded exactly as typed, with no trimming.
    m_loginUser = m_userEdit->text();
    m_loginPassword = m_passwordEdit->text();
    accept();
}

void LoginDialog::cancel()
{
    // Clearing the flag keeps a cancelled dialog from reporting a login.
    m_loginAccepted = false;
    reject();
}
