#pragma once

#include <QDialog>
#include <QStringList>
#include <functional>

class MailboxBook;
class MailboxEditorDialog;
class MailboxListModel;
class QAction;
class QLabel;
class QTableView;
class Translator;

// The mailbox list ("Agendă casuţe vocale"): the grid of table `Mailbox` and its
// commands — add, edit, delete, delete the messages on the exchange, import from
// and export to the clipboard, close. Every decision is MailboxBook's; this only
// asks the operator and shows the outcome.
class MailboxListDialog : public QDialog
{
    Q_OBJECT
public:
    MailboxListDialog(
        MailboxBook& book, MailboxListModel& model, const Translator& translator, QWidget* parent = nullptr);

    // The CTI line names offered by the editor (the options dialog's list).
    std::function<QStringList()> ctiLines;

    // The caption of the delete-messages group: the voice line's state in capitals
    // while it is not idle, nothing while it is.
    void setVoiceLineState(const QString& state);
    QString voiceLineCaption() const;

    QAction* Action1 = nullptr; // "Adaugă mailbox"
    QAction* Action2 = nullptr; // "Editează mailbox"
    QAction* Action3 = nullptr; // "Şterge mailbox"
    QAction* Action10 = nullptr; // "Şterge mesaje mailbox"
    QAction* Action5 = nullptr; // "Import mailbox"
    QAction* Action6 = nullptr; // "Export mailbox"
    QAction* Action4 = nullptr; // "Închide"

    QTableView* grid() const { return m_grid; }
    MailboxEditorDialog* editor() const { return m_editor; }

    void addMailbox();
    void editMailbox();
    void deleteMailbox();
    void deleteMessages();
    void importMailboxes();
    void exportMailboxes();

    // The columns' widths in pixels: each at least as wide as its title
    // (`titles`) and as its design width (`design`, 0 for none), except that
    // the columns in `yielding` give up their design width, down to their
    // titles, as far as the others need it to fit in `available`.
    static QList<int> fitColumnWidths(
        const QList<int>& titles, const QList<int>& design, const QList<int>& yielding, int available);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Applies fitColumnWidths() to the grid: its titles as its header draws them, and its width.
    void fitColumns();
    void runEditor(bool adding);
    bool ask(const QString& text);
    void tell(const QString& text, bool warning);
    int currentRow() const;

    MailboxBook& m_book;
    MailboxListModel& m_model;
    const Translator& m_translator;
    QTableView* m_grid;
    QLabel* m_lineCaption;
    MailboxEditorDialog* m_editor;
};
