#pragma once

#include "NotificationRow.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class QTemporaryDir;
class RecordStore;
class RuntimeOptions;
class Translator;

// The e-mail side of a notification row.
//
// TrimiteMail copies the record's audio into a folder of its own under the
// temporary folder (a fresh one per send, removed on every exit, so no file of
// one row can reach another row's mail), splits the targets into the attachment
// list and the plain list, and sends on a worker thread: the attachment list gets
// the audio (a long WAV cut into parts, one message per part), the plain list
// one message without it. The result comes back on this object's thread through
// `done`, which may run before TrimiteMail returns when there is nothing to send.
//
// The result is true when the side is done: notification off, the row expired,
// or at least one message reached the server's send step (a send step the server
// refuses still counts: it is logged and not retried). It is false when no
// message got that far (no usable targets, no connection, a timeout): the queue
// tries again. Recipients the server refuses are logged; the others still get
// the message.
class MailSender : public QObject
{
    Q_OBJECT
public:
    static constexpr int DefaultConnectTimeoutMs = 30000;
    static constexpr int DefaultReplyTimeoutMs = 60000;

    MailSender(RecordStore& store, RuntimeGlobals& globals, RuntimeOptions& options, Translator& translator,
               QObject* parent = nullptr);
    // Aborts a send in progress and waits for its thread; `done` is not called then.
    ~MailSender() override;

    using Done = std::function<void(bool)>;
    // One send at a time: a call while busy() reports false at once.
    void TrimiteMail(const NotificationRow& row, Done done);
    bool busy() const { return static_cast<bool>(m_done); }

    // Time allowed for the TCP (and TLS) connection, and for each server reply
    // (or for a stalled transfer). A reply timeout is rounded up to whole seconds.
    void setTimeouts(int connectMs, int replyMs);

    struct Recipients
    {
        QString attachment; // comma-joined
        QString plain;      // comma-joined
    };
    // Splits the targets at "," and ";": "+" items (with an "@") get the audio,
    // "-" items (with an "@") the text only, the others go by `mailAttachment`.
    static Recipients ImparteDestinatari(const QString& targets, bool mailAttachment);

    // Checks whether file `nf` may be attached whole (0), must be left out (-1),
    // or — a WAV above `df` MB — was cut into n > 0 part files "Message" + n +
    // ".wav" beside it, at most `mp` of them, at block boundaries, each a complete
    // WAV file; audio beyond `mp` parts is not sent. -1 on any error.
    static int VerificaAttachment(const QString& nf, double df, int mp);
    static QString partFileName(int n);

signals:
    // Emitted on the worker thread; received queued on this object's thread.
    void jobFinished(quint64 job, bool result);

private:
    void onJobFinished(quint64 job, bool result);

    RecordStore& m_store;
    RuntimeGlobals& m_globals;
    RuntimeOptions& m_options;
    Translator& m_translator;
    int m_connectTimeoutMs = DefaultConnectTimeoutMs;
    int m_replyTimeoutMs = DefaultReplyTimeoutMs;

    Done m_done;
    quint64 m_job = 0;
    std::shared_ptr<QTemporaryDir> m_folder;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    std::thread m_worker;
};
