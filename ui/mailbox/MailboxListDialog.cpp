/*
 * Shows the mailbox table in a grid under a ribbon of actions and carries out each action through
 * MailboxBook, reloading MailboxListModel after anything that can change rows. One editor dialog
 * is created here and reused for both adding and editing; runEditor fills it and binds its save
 * callback to MailboxBook::save. Failures come back as text and reach the operator through tell,
 * which ignores empty text. Column widths are recomputed on every show and resize from title and
 * design widths, and the two notification columns give way when space is short.
 */
#include "MailboxListDialog.h"

#include "DialogStyle.h"
#include "MailboxBook.h"
#include "MailboxEditorDialog.h"
#include "MailboxListModel.h"
#include "Translation.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>

#include <algorithm>

namespace {
QString orDefault(const QString& text, const char* fallback)
{
    // Covers MessageTexts entries that are empty, so captions and questions always have some text.
    return text.isEmpty() ? QString::fromUtf8(fallback) : text;
}
} // namespace

MailboxListDialog::MailboxListDialog(
    MailboxBook& book, MailboxListModel& model, const Translator& translator, QWidget* parent)
    : QDialog(parent)
    , m_book(book)
    , m_model(model)
    , m_translator(translator)
{
    setObjectName(QStringLiteral("Mailbox"));
    setWindowTitle(QStringLiteral("Agendă casuţe vocale"));
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    resize(1000, 600);

    auto make = [this](const char* text, QStyle::StandardPixmap icon) {
        auto* a = new QAction(style()->standardIcon(icon), QString::fromUtf8(text), this);
        // Each action belongs to the dialog and is shared by a ribbon button, and for four of them
        // the grid's context menu, so both places trigger the same slot.
        addAction(a);
        return a;
    };
    Action1 = make("Adaugă mailbox", QStyle::SP_FileDialogNewFolder);
    Action2 = make("Editează mailbox", QStyle::SP_FileDialogDetailedView);
    Action3 = make("Şterge mailbox", QStyle::SP_TrashIcon);
    Action10 = make("Şterge mesaje mailbox", QStyle::SP_DialogDiscardButton);
    Action5 = make("Import mailbox", QStyle::SP_ArrowDown);
    Action6 = make("Export mailbox", QStyle::SP_ArrowUp);
    Action4 = make("Închide", QStyle::SP_DialogCloseButton);
    const QList<std::pair<QAction*, const char*>> names
        = { { Action1, "Action1" }, { Action2, "Action2" }, { Action3, "Action3" }, { Action4, "Action4" },
              { Action5, "Action5" }, { Action6, "Action6" }, { Action10, "Action10" } };
    for (const auto& [action, name] : names) {
        action->setObjectName(QString::fromLatin1(name));
    }

    // The ribbon: one page of command groups.
    auto* ribbonPage = new QWidget;
    ribbonPage->setObjectName(QStringLiteral("RibbonPage1"));
    auto* ribbon = new QHBoxLayout(ribbonPage);
    ribbon->setContentsMargins(4, 2, 4, 2);
    // Each group is a row of buttons with text under the icon, above a caption. Groups without a
    // caption get an empty label in its place.
    auto group = [&](const QList<QAction*>& actions, QLabel* caption) {
        auto* column = new QVBoxLayout;
        auto* row = new QHBoxLayout;
        for (QAction* a : actions) {
            auto* b = new QToolButton;
            b->setDefaultAction(a);
            b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
            b->setAutoRaise(true);
            row->addWidget(b);
        }
        column->addLayout(row);
        column->addWidget(caption ? caption : new QLabel);
        ribbon->addLayout(column);
    };
    // Sits under the delete-messages button and shows the state passed to setVoiceLineState.
    m_lineCaption = new QLabel;
    m_lineCaption->setAlignment(Qt::AlignCenter);
    group({ Action1, Action2, Action3 }, nullptr);
    group({ Action10 }, m_lineCaption);
    group({ Action5, Action6 }, nullptr);
    group({ Action4 }, nullptr);
    ribbon->addStretch(1);
    auto* ribbonTabs = new QTabWidget;
    ribbonTabs->setDocumentMode(true);
    ribbonTabs->addTab(ribbonPage, QStringLiteral("Adaugă / editează casuţe vocale"));

    m_grid = new QTableView;
    m_grid->setObjectName(QStringLiteral("DBGrid1"));
    m_grid->setModel(&m_model);
    // Only whole single rows can be selected and there is no in-place editing, so every change
    // goes through the editor or the book.
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->verticalHeader()->hide();
    // The right-click menu is built from the four actions added on the next line.
    m_grid->setContextMenuPolicy(Qt::ActionsContextMenu);
    m_grid->addActions({ Action1, Action2, Action3, Action10 });
    QPalette palette = m_grid->palette();
    palette.setColor(QPalette::Highlight, MailboxListModel::selectionBackground());
    palette.setColor(QPalette::HighlightedText, MailboxListModel::selectionText());
    m_grid->setPalette(palette);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ribbonTabs);
    layout->addWidget(m_grid, 1);

    m_editor = new MailboxEditorDialog(this);

    connect(Action1, &QAction::triggered, this, &MailboxListDialog::addMailbox);
    connect(Action2, &QAction::triggered, this, &MailboxListDialog::editMailbox);
    connect(Action3, &QAction::triggered, this, &MailboxListDialog::deleteMailbox);
    connect(Action10, &QAction::triggered, this, &MailboxListDialog::deleteMessages);
    connect(Action5, &QAction::triggered, this, &MailboxListDialog::importMailboxes);
    connect(Action6, &QAction::triggered, this, &MailboxListDialog::exportMailboxes);
    connect(Action4, &QAction::triggered, this, &QDialog::accept);
    connect(m_grid, &QTableView::doubleClicked, this, [this] {
        // With no rows, editing would fall back to a new mailbox, so a double-click then does
        // nothing.
        if (m_model.rowCount() > 0) {
            editMailbox();
        }
    });
    connect(m_grid->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
        // The selected mailbox is remembered by rowId across the re-sort and reselected wherever
        // it lands. If rowOfId finds no such row, nothing is selected.
        const qint64 id = m_model.mailboxAt(currentRow()).rowId;
        if (!m_model.sortByColumn(column)) {
            tell(m_model.error(), true);
        }
        const int row = m_model.rowOfId(id);
        if (row >= 0) {
            m_grid->selectRow(row);
        }
    });
}

QList<int> MailboxListDialog::fitColumnWidths(
    const QList<int>& titles, const QList<int>& design, const QList<int>& yielding, int available)
{
    QList<int> widths;
    int others = 0;
    for (int c = 0; c < titles.size(); ++c) {
        // Each column starts at the larger of its title width and design width, and the
        // non-yielding columns are summed. For example, titles 40, designs 100, 200 and 300,
        // yielding {2} and available 500 give others 300 and share 200, so column 2 becomes
        // max(40, min(300, 200)) = 200.
        widths << std::max(titles.at(c), design.value(c));
        if (!yielding.contains(c)) {
            others += widths.last();
        }
    }
    if (yielding.isEmpty()) {
        return widths;
    }
    // The max with 0 keeps share non-negative when the fixed columns already exceed the available
    // width; yielding columns then shrink to their titles.
    const int share = std::max(0, available - others) / int(yielding.size());
    for (int c : yielding) {
        // Yielding indices outside the column range are skipped.
        if (c >= 0 && c < widths.size()) {
            widths[c] = std::max(titles.at(c), std::min(widths.at(c), share));
        }
    }
    return widths;
}

void MailboxListDialog::fitColumns()
{
    // Design widths in characters: name, number and extension 30, the two
    // notification targets 50; the counts and sizes have none.
    const int chars[MailboxListModel::ColumnCount] = { 30, 30, 30, 0, 0, 0, 0, 50, 50 };
    const QHeaderView* header = m_grid->horizontalHeader();
    QList<int> titles;
    QList<int> design;
    for (int c = 0; c < MailboxListModel::ColumnCount; ++c) {
        // Measures the title in the header's font, so the title width always bounds the column
        // from below.
        titles << DialogStyle::headerTitleWidth(header, c);
        // The counts and sizes as wide as the values the grid shows.
        design << (chars[c] > 0 ? chars[c] * m_grid->fontMetrics().averageCharWidth()
                                : static_cast<const QAbstractItemView*>(m_grid)->sizeHintForColumn(c));
    }
    // Only the email and SMS columns give way, measured against the viewport width rather than the
    // whole grid.
    const QList<int> widths = fitColumnWidths(
        titles, design, { MailboxListModel::Email, MailboxListModel::Sms }, m_grid->viewport()->width());
    for (int c = 0; c < widths.size(); ++c) {
        m_grid->setColumnWidth(c, widths.at(c));
    }
}

void MailboxListDialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // Maximised, or filling the screen without a window manager: the columns
    // take the width the list has now.
    if (isVisible()) {
        // While the list is hidden, fitting is skipped; showEvent fits the columns when it
        // appears.
        fitColumns();
    }
}

void MailboxListDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Set on every show, so a language change made while the list was closed appears the next time
    // it opens.
    m_model.setMessagesWord(m_translator.GetTranslation(QStringLiteral("ID0144")));
    // Every showing starts in the order by number.
    if (!m_model.resetOrder()) {
        tell(m_model.error(), true);
    }
    if (m_model.rowCount() > 0) {
        // Selecting row 0 gives edit, delete and delete-messages a target straight away.
        m_grid->selectRow(0);
    }
    // The titles are those of the language in force by now.
    fitColumns();
    // The list opens maximised: its columns need more than its first size. Where
    // nothing honours the request (no window manager) it takes the screen's
    // available area itself.
    DialogStyle::openMaximised(this);
}

void MailboxListDialog::setVoiceLineState(const QString& state)
{
    const QString upper = state.toUpper();
    // Matching ignores case: "idle" in any case clears the caption, and other states are shown in
    // upper case, so "busy" becomes "BUSY".
    m_lineCaption->setText(upper == QLatin1String("IDLE") ? QString() : upper);
}

QString MailboxListDialog::voiceLineCaption() const { return m_lineCaption->text(); }

int MailboxListDialog::currentRow() const
{
    const QModelIndex i = m_grid->currentIndex();
    return i.isValid() ? i.row() : -1;
}

bool MailboxListDialog::ask(const QString& text)
{
    // Any answer except Cancel counts as yes.
    return QMessageBox::warning(this, windowTitle(), text, QMessageBox::Ok | QMessageBox::Cancel)
        != QMessageBox::Cancel;
}

void MailboxListDialog::tell(const QString& text, bool warning)
{
    if (text.isEmpty()) {
        return;
    }
    if (warning) {
        QMessageBox::warning(this, windowTitle(), text);
    } else {
        QMessageBox::information(this, windowTitle(), text);
    }
}

void MailboxListDialog::runEditor(bool adding)
{
    // Without a ctiLines provider, the combo starts empty.
    const QStringList lines = ctiLines ? ctiLines() : QStringList();
    const int row = currentRow();
    // Editing with no row selected falls back to a new row, and the save callback then inserts
    // rather than updates.
    const bool newRow = adding || row < 0;
    const Mailbox m = newRow ? MailboxBook::newMailbox() : m_model.mailboxAt(row);
    m_editor->setMailbox(m, lines, m_book.ctiLine(m.C1));
    m_editor->setCaptions(adding ? orDefault(m_translator.MessageTexts[18], "Adaugă căsuţă vocală")
                                 : orDefault(m_translator.MessageTexts[20], "Editează căsuţă vocală"),
        adding ? orDefault(m_translator.MessageTexts[19], "Salvează")
               : orDefault(m_translator.MessageTexts[21], "Salvează"));
    // newRow is captured by value, so each run keeps the mode it was opened in. When save fails,
    // the editor stays open showing the message.
    m_editor->save
        = [this, newRow](const Mailbox& edited, const QString& line) { return m_book.save(edited, line, newRow); };
    if (m_editor->exec() != QDialog::Accepted) {
        return;
    }
    // After the reload, the saved row is found by CNP rather than by position, because an added or
    // renumbered row may sort anywhere.
    m_model.reload();
    const Mailbox saved = m_editor->mailbox();
    for (int r = 0; r < m_model.rowCount(); ++r) {
        if (m_model.mailboxAt(r).CNP == saved.CNP) {
            m_grid->selectRow(r);
            break;
        }
    }
}

void MailboxListDialog::addMailbox() { runEditor(true); }

void MailboxListDialog::editMailbox() { runEditor(false); }

void MailboxListDialog::deleteMailbox()
{
    const int row = currentRow();
    // With no selection there is nothing to delete, so the question is asked only when a row
    // exists.
    if (row < 0 || !ask(orDefault(m_translator.MessageTexts[22], "Ştergeţi căsuţa vocală?"))) {
        return;
    }
    // Only a failure is shown, since tell ignores empty text. The model reloads either way.
    tell(m_book.remove(m_model.mailboxAt(row)), true);
    m_model.reload();
}

void MailboxListDialog::deleteMessages()
{
    const int row = currentRow();
    if (row < 0) {
        return;
    }
    const QString number = m_model.mailboxAt(row).C1;
    if (!m_book.isAdmitted(number)) {
        return; // added since the start: not known to the exchange dialling yet
    }
    if (ask(m_book.deleteMessagesQuestion(number))) {
        // The result is ignored: admission was checked above, so false can only mean no hook is
        // wired.
        m_book.deleteMessages(number);
    }
}

void MailboxListDialog::importMailboxes()
{
    if (!ask(orDefault(m_translator.MessageTexts[23], "Importaţi căsuţele vocale din clipboard?"))) {
        return;
    }
    QString summary;
    // A clean import is reported as information; refused lines or a database error are reported as
    // a warning. The model reloads in every case.
    const bool clean = m_book.importText(QGuiApplication::clipboard()->text(), &summary);
    m_model.reload();
    tell(summary, !clean);
}

void MailboxListDialog::exportMailboxes()
{
    QString error;
    const QString text = m_book.exportText(&error);
    // On error the clipboard keeps its previous contents.
    if (!error.isEmpty()) {
        tell(error, true);
        return;
    }
    QGuiApplication::clipboard()->setText(text);
}
