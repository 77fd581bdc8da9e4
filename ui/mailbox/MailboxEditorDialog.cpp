/*
 * Edits one mailbox in a modal form of seven line edits and a CTI line combo. setMailbox loads a
 * copy into m_row and the widgets. trySave, reached by the save button or by Return in any edit,
 * checks the numeric fields, then calls the save callback and accepts only when that returns empty
 * text; otherwise it shows the text in the red label. mailbox() rebuilds the row from m_row plus
 * the edited fields, so fields the form does not show keep their loaded values.
 */
#include "MailboxEditorDialog.h"

#include "DialogStyle.h"
#include "MailboxClipboard.h"
#include "Translation.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

MailboxEditorDialog::MailboxEditorDialog(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("Adaugamailbox"));
    setWindowTitle(QStringLiteral("Adaugă căsuţă vocală"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    // labels, names and m_edits share one index: entries 3 and 4 are the numeric fields that
    // fieldsError and mailbox parse, and 5 and 6 map to C6 and C7.
    const char* const labels[7] = { "Nume căsuţă vocală:", "Interior căsuţă vocală:", "Interior Ravik:",
        "Numâr maxim mesaje:", "Capacitate căsuţă vocală:", "Notificare pe e-mail:", "Notificare pe SMS:" };
    const char* const names[7] = { "DBEdit1", "DBEdit2", "DBEdit7", "DBEdit3", "DBEdit4", "DBEdit5", "DBEdit6" };
    auto* form = new QFormLayout;
    for (int i = 0; i < 7; ++i) {
        m_edits[i] = new QLineEdit;
        m_edits[i]->setObjectName(QString::fromLatin1(names[i]));
        form->addRow(QString::fromUtf8(labels[i]), m_edits[i]); // the label is the edit's buddy
        connect(m_edits[i], &QLineEdit::returnPressed, this, &MailboxEditorDialog::trySave);
    }
    // Edits 3 and 4 get no length limit; their text is checked by parsing instead.
    m_edits[0]->setMaxLength(50);
    m_edits[1]->setMaxLength(15);
    m_edits[2]->setMaxLength(100);
    m_edits[5]->setMaxLength(250);
    m_edits[6]->setMaxLength(250);
    m_lines = new QComboBox;
    m_lines->setObjectName(QStringLiteral("ListaCTI"));
    // Not editable, so ctiLine can only return one of the offered lines or an empty string.
    m_lines->setEditable(false);
    form->addRow(QStringLiteral("Denumire linie CTI:"), m_lines);

    m_error = new QLabel;
    m_error->setObjectName(QStringLiteral("error"));
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: #c00000"));
    m_error->hide();

    m_save = new QPushButton(QStringLiteral("Salvează"));
    m_cancel = new QPushButton(QStringLiteral("Renunţă"));
    m_save->setObjectName(QStringLiteral("AdvSmoothButton1"));
    m_cancel->setObjectName(QStringLiteral("AdvSmoothButton2"));
    for (QPushButton* b : { m_save, m_cancel }) {
        DialogStyle::applyButtonStyle(b);
        // With autoDefault off, Return in an edit does not also click a button; it reaches trySave
        // only through returnPressed.
        b->setAutoDefault(false);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_save);
    buttons->addWidget(m_cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_error);
    layout->addLayout(buttons);

    connect(m_save, &QPushButton::clicked, this, &MailboxEditorDialog::trySave);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void MailboxEditorDialog::setCaptions(const QString& caption, const QString& saveText)
{
    if (!caption.isEmpty()) {
        setWindowTitle(caption);
    }
    if (!saveText.isEmpty()) {
        m_save->setText(saveText);
    }
}

void MailboxEditorDialog::setMailbox(const Mailbox& m, const QStringList& lines, const QString& line)
{
    m_row = m;
    // Capacity is shown with two decimals, so 30 appears as "30.00", which parseDouble reads back.
    const QString values[7] = { m.C0, m.C1, m.C1n, QString::number(m.C2), QString::number(m.C3, 'f', 2), m.C6, m.C7 };
    for (int i = 0; i < 7; ++i) {
        m_edits[i]->setText(values[i]);
    }
    m_lines->clear();
    m_lines->addItems(lines);
    // An empty line, or one missing from the list (indexOf gives -1), leaves nothing selected.
    m_lines->setCurrentIndex(line.isEmpty() ? -1 : int(lines.indexOf(line)));
    m_error->clear();
    m_error->hide();
}

QString MailboxEditorDialog::fieldsError() const
{
    int limit = 0;
    double capacity = 0;
    // Empty fields pass with the defaults 50 and 30.0, so only text that is not a number is
    // reported.
    if (!MailboxClipboard::parseInt(m_edits[3]->text(), 50, &limit)) {
        return Translator::activeText("ID0521").arg(m_edits[3]->text());
    }
    if (!MailboxClipboard::parseDouble(m_edits[4]->text(), 30.0, &capacity)) {
        return Translator::activeText("ID0522").arg(m_edits[4]->text());
    }
    return QString();
}

Mailbox MailboxEditorDialog::mailbox() const
{
    Mailbox m = m_row;
    m.C0 = m_edits[0]->text();
    m.C1 = m_edits[1]->text();
    m.C1n = m_edits[2]->text();
    // The parse results are ignored: on failure the loaded value stays in m, and trySave checks
    // fieldsError first, so save never receives such a row.
    MailboxClipboard::parseInt(m_edits[3]->text(), 50, &m.C2);
    MailboxClipboard::parseDouble(m_edits[4]->text(), 30.0, &m.C3);
    m.C6 = m_edits[5]->text();
    m.C7 = m_edits[6]->text();
    return m;
}

QString MailboxEditorDialog::ctiLine() const
{
    return m_lines->currentIndex() < 0 ? QString() : m_lines->currentText();
}

void MailboxEditorDialog::trySave()
{
    QString error = fieldsError();
    // With no save callback set, valid fields simply accept the dialog.
    if (error.isEmpty() && save) {
        error = save(mailbox(), ctiLine());
    }
    if (!error.isEmpty()) {
        m_error->setText(error);
        m_error->show();
        return;
    }
    accept();
}

void MailboxEditorDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Focus goes to the name field every time the dialog is shown.
    m_edits[0]->setFocus();
}
