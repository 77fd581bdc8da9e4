#pragma once

#include "NotificationRow.h"
#include "Retea.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>

class RecordStore;
class RuntimeOptions;
class Translator;

// The SMS side of a notification row: one TCP connection to the SMS gateway
// ("SMS Server":"SMS Port"), one line per target number, then close. Nothing is
// read back from the gateway.
//
// Line format (bytes in Windows-1250, the code page the gateway works in):
//   number "," user "," password "," text CR LF   with "SMS Authentification"
//   number "," text CR LF                         without
// A CR or LF inside any value becomes a blank, so no value can start a line.
//
// The connect waits up to the connect wait (5 s) for the connection, twice; the
// wait is event-driven, never a nested event loop. The result, through `done`
// on this object's thread, is true when the side is done: notification off, the
// row expired, or the gateway accepted the connection (whatever was written);
// false when it could not be reached. The connection is closed on every exit,
// after the lines have been handed to the socket.
class SmsSender : public QObject
{
    Q_OBJECT
public:
    static constexpr int DefaultConnectWaitMs = 5000;
    static constexpr int ConnectAttempts = 2;
    static constexpr int DefaultFlushWaitMs = 30000;

    SmsSender(RecordStore& store, RuntimeGlobals& globals, RuntimeOptions& options, Translator& translator,
              QObject* parent = nullptr);
    ~SmsSender() override;

    using Done = std::function<void(bool)>;
    // One send at a time: a call while busy() reports false at once. `done` runs
    // at once when there is nothing to connect for, else from the event loop.
    void TrimiteSMS(const NotificationRow& row, Done done);
    bool busy() const { return static_cast<bool>(m_done); }

    void setConnectWaitMs(int ms) { m_connectWaitMs = ms; }
    void setFlushWaitMs(int ms) { m_flushWaitMs = ms; }

    // The target numbers: items up to each "," or ";", empty ones left out, kept as written.
    static QStringList ListaNumereSMS(const QString& targets);
    // One gateway line, encoded.
    static QByteArray gatewayLine(const QString& number, const QString& text, bool authentification,
                                  const QString& user, const QString& password);
    // Windows-1250 bytes of `s`; characters outside the code page become "?", the
    // Romanian comma-below letters their cedilla forms.
    static QByteArray toWindows1250(const QString& s);

    // The gateway connection (host and port are set from the options before each connect).
    TNetClient SMSClient;

private:
    enum class Phase { Idle, Connecting, Writing, Flushing };

    void startAttempt();
    void onConnected();
    void onTimer();
    void writeLines();
    void finish(bool result);

    RecordStore& m_store;
    RuntimeGlobals& m_globals;
    RuntimeOptions& m_options;
    Translator& m_translator;
    int m_connectWaitMs = DefaultConnectWaitMs;
    int m_flushWaitMs = DefaultFlushWaitMs;

    Phase m_phase = Phase::Idle;
    int m_attempt = 0;
    NotificationRow m_row;
    Done m_done;
    QTimer m_timer;
};
