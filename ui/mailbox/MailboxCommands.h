#pragma once

#include <QObject>
#include <memory>

class MailboxBook;
class MailboxListDialog;
class MailboxListModel;
class ServerCore;
class QWidget;

// The window's "Căsuţe vocale" command: the mailbox list over the server's main
// database, settings and admitted mailboxes, created once with the window.
class MailboxCommands : public QObject
{
    Q_OBJECT
public:
    MailboxCommands(ServerCore& core, QWidget* window);
    ~MailboxCommands() override;

    void Action4Execute();

    MailboxBook& book() { return *m_book; }
    MailboxListModel& model() { return *m_model; }
    MailboxListDialog* dialog() const { return m_dialog; }

private:
    ServerCore& m_core;
    std::unique_ptr<MailboxBook> m_book;
    MailboxListModel* m_model;
    MailboxListDialog* m_dialog;
};
