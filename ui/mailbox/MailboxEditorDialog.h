#pragma once

#include "CallRecord.h"

#include <QDialog>
#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The mailbox editor ("Adaugă căsuţă vocală"): the fields of one mailbox and the
// CTI line that monitors its extension. It edits a copy of the row, so a refresh
// of the list meanwhile loses nothing; `validate` (set by the list) checks and
// stores the fields when "Salvează" is pressed, and the dialog stays open with
// the reason when that fails.
class MailboxEditorDialog : public QDialog
{
    Q_OBJECT
public:
    explicit MailboxEditorDialog(QWidget* parent = nullptr);

    // Fills the fields from `m`, the line list from `lines` with `line` selected
    // when it is there (nothing selected otherwise).
    void setMailbox(const Mailbox& m, const QStringList& lines, const QString& line);
    void setCaptions(const QString& caption, const QString& saveText);
    // The edited row (fields parsed; see fieldsError()) and the chosen line.
    Mailbox mailbox() const;
    QString ctiLine() const;
    // Why the numeric fields cannot be taken; empty when they can.
    QString fieldsError() const;

    // Stores the edit; returns the reason it failed, empty on success.
    std::function<QString(const Mailbox& m, const QString& line)> save;

    QLineEdit* nameEdit() const { return m_edits[0]; }
    QLineEdit* numberEdit() const { return m_edits[1]; }
    QComboBox* lineList() const { return m_lines; }
    QPushButton* saveButton() const { return m_save; }
    QLabel* errorLabel() const { return m_error; }

    void trySave();

protected:
    void showEvent(QShowEvent* event) override;

private:
    Mailbox m_row;
    QLineEdit* m_edits[7];
    QComboBox* m_lines;
    QPushButton* m_save;
    QPushButton* m_cancel;
    QLabel* m_error;
};
