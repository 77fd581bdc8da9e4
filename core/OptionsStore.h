#pragma once

#include "Globals.h"
#include "RuntimeOptions.h"

#include <QString>
#include <QStringList>
#include <QTime>

#include <array>
#include <optional>
#include <utility>

class SettingsStore;
class Translator;

// Loading, saving and resetting the options dialog's values, without widgets.
//
// The dialog edits a RuntimeOptions object (the live values the services read)
// and keeps the pending row styles and column widths itself until a save puts
// them into RuntimeGlobals. Everything here runs on the GUI thread; only
// RuntimeOptions' SMTP login is handed to other threads, under its own lock.
namespace OptionsStore {

// The dialog's pages, in their design order.
enum class Page { Culori, Coloane, Diverse, VoiceMail, Notificare };

// Loads the options from the store. A value is set only when its key exists, so
// a value whose key was never saved keeps what it holds (also what was typed).
// "Mail Port" is read after the SSL port rule has run once, so a stored port wins
// over the rule. The keys of the row styles, the column widths and "CTI Line" are
// not read here (the start-up applies them).
void Citeste(RuntimeOptions& options, const SettingsStore& settings);

// The SSL port rule: the mail port becomes "465" with SSL, "25" without,
// replacing whatever it held.
QString sslPort(bool ssl);
void applySslPortRule(RuntimeOptions& options);

// The daily deletion window from the "Start clear" text: the start as typed when
// it is a valid "hh:mm:ss" time, else 03:00:00; the stop five minutes later,
// wrapping past midnight (23:58:00 gives 00:03:00).
std::pair<QTime, QTime> clearWindow(const QString& startClearText);
void applyClearWindow(const QString& startClearText, RuntimeGlobals& globals);
// True when `now` lies strictly between start and stop, the window possibly
// wrapping past midnight.
bool clearWindowContains(const QTime& now, const QTime& start, const QTime& stop);

// Writes every setting of the dialog in its fixed order: the row styles and
// column widths from `globals` (the caller has put the dialog's samples and
// widths there), every option in its type's column, "CTI Line" only when a line
// is selected; then applies the SMTP login and the deletion window, and keeps
// the autostart entry in `autostartFolder` in step with "Automatic open".
// Every write is attempted even after one fails. Returns the keys that could not
// be stored ("Start Orvendal" for the autostart entry), already reported on the
// event log; empty when everything was stored.
QStringList save(RuntimeOptions& options, RuntimeGlobals& globals, SettingsStore& settings, const AppPaths& paths,
    const QString& autostartFolder);

// A value the dialog refuses to save because it cannot work: a port outside
// 1 to 65535 ("Port Ravik" may also be 0 or empty: the link stays off), or a
// "Start clear" that is no time of day. The mail and SMS ports and "Start clear"
// are checked only while their feature is on (their controls are enabled then);
// off, they are kept as they are.
enum class Field { PortVM, PortRavik, MailPort, SMSPort, StartClear };
// The first field of `options` that cannot work, in the dialog's page order;
// nullopt when every value can.
std::optional<Field> refusal(const RuntimeOptions& options);
// The message that names the field, in the language of `translator` (the
// shipped Romanian without one).
QString refusalText(Field field, const Translator* translator);
// The page that holds the field.
Page pageOf(Field field);

// Reset values ("Iniţializare"). resetPage() puts the fixed values of the page
// into the options and stores nothing; pages Culori and Coloane keep most of
// their values in the dialog, which takes them from the constants below.
void resetPage(Page page, RuntimeOptions& options);
std::array<RuntimeGlobals::RowStyle, 4> resetRowStyles();
// Reset of page Coloane: the edits first take the texts, then the up-downs the
// positions (an up-down whose position changes writes it into its edit).
inline constexpr std::array<int, 8> ResetColumnTexts = { 15, 12, 15, 30, 15, 25, 25, 15 };
inline constexpr std::array<int, 8> ResetColumnPositions = { 15, 12, 15, 32, 15, 22, 22, 15 };

// Ranges of the numeric controls.
inline constexpr int DelayOpenMin = 10;
inline constexpr int DelayOpenMax = 300;
inline constexpr int DelayDeleteMin = 10;
inline constexpr int DelayDeleteMax = 60;
inline constexpr int FieldWidthMin = 0;
inline constexpr int FieldWidthMax = 50;

} // namespace OptionsStore
