/*
 * Shows user records from a UsersRecordSet in a grid, with a FieldEditor form beside it and a row
 * of ten navigator buttons. The record set is both the grid's model and the editor's data source,
 * and it holds the current row and any pending change. Grid selection and the current record are
 * kept in step both ways: currentChanged calls selectCurrent under m_selecting, and a row the user
 * picks calls setCurrentRow. Each failing operation goes through report, which keeps the record
 * set's error text and opens a non-blocking warning. showEvent opens the set through FormShow, and
 * done cancels, detaches the editor and closes the set.
 */
#include "UsersDialog.h"

#include "DialogStyle.h"
#include "FieldEditor.h"
#include "Translation.h"
#include "UsersRecordSet.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Rows alternate by record number; the selected row is written bold.
class UsersRowDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        // A selected row is drawn bold and keeps the selection colours; other rows take one of two
        // backgrounds by even or odd row number.
        if (option->state & QStyle::State_Selected) {
            option->font.setBold(true);
        } else {
            option->backgroundBrush = DialogStyle::fromBgr(index.row() % 2 == 0 ? 0xEDDAC9 : 0xF5EBE2);
        }
    }
};

} // namespace

UsersDialog::UsersDialog(const QString& connectionName, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowMaximizeButtonHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
    , m_users(new UsersRecordSet(connectionName, this))
{
    setObjectName(QStringLiteral("Users"));
    setWindowTitle(QStringLiteral("Utilizatori"));
    setProperty("translationId", QStringLiteral("ID0055"));
    resize(861, 529);

    m_editor = new FieldEditor(this);
    m_editor->setObjectName(QStringLiteral("FieldEditor1"));
    m_editor->setFixedWidth(209);
    m_editor->setDesignMode(TDesignMode::Automatic);
    m_editor->setDesignStile(TDesignStile::Vertical);
    m_editor->setMaxFieldHor(200);
    m_editor->setMaxFieldVer(200);
    m_editor->setPasswordChar(QLatin1Char('*'));
    m_editor->setScrollBarField(FieldEditor::ScrollStyle::Both);
    m_editor->setTitleAlign(Qt::AlignLeft);
    QFont title(QStringLiteral("Tahoma"));
    title.setBold(true);
    title.setUnderline(true);
    m_editor->setTitleFont(title);
    QFont editors(QStringLiteral("Tahoma"));
    editors.setBold(true);
    m_editor->setFont(editors); // the editors' font; the titles keep theirs

    m_grid = new QTableView(this);
    m_grid->setObjectName(QStringLiteral("DBGrid1"));
    m_grid->setModel(m_users);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->setItemDelegate(new UsersRowDelegate(m_grid));
    m_grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_grid->setFont(QFont(QStringLiteral("Tahoma")));
    QPalette pal = m_grid->palette();
    pal.setColor(QPalette::Base, DialogStyle::fromBgr(0xF9E9DB));
    pal.setColor(QPalette::Button, DialogStyle::fromBgr(0xDBB899));
    pal.setColor(QPalette::Highlight, DialogStyle::fromBgr(0xA9EBFE));
    pal.setColor(QPalette::HighlightedText, DialogStyle::fromBgr(0x800000));
    m_grid->setPalette(pal);
    // Every column is as wide as its field's display width.
    const QList<FieldInfo> fields = UsersRecordSet::userFields();
    for (int c = 0; c < fields.size(); ++c) {
        // Width is average character width times the field's display width plus 8; for example, 7
        // px times 20 gives 148 px. Column c must match field c of userFields.
        m_grid->horizontalHeader()->resizeSection(
            c, m_grid->fontMetrics().averageCharWidth() * fields.at(c).displayWidth + 8);
    }
    // These two columns are hidden in the grid only; the model still holds them.
    m_grid->setColumnHidden(UsersRecordSet::C1, true);
    m_grid->setColumnHidden(UsersRecordSet::CNP, true);

    auto* navigator = new QWidget(this);
    navigator->setObjectName(QStringLiteral("DBNavigator1"));
    auto* navRow = new QHBoxLayout(navigator);
    navRow->setContentsMargins(0, 0, 0, 0);
    navRow->setSpacing(0);
    const struct
    {
        const char* glyph;
        const char* name;
        const char* hintId;
    } navs[NavCount] = {
        { "|<", "First", "ID0404" },
        { "<", "Prior", "ID0405" },
        { ">", "Next", "ID0406" },
        { ">|", "Last", "ID0407" },
        { "+", "Insert", "ID0408" },
        { "-", "Delete", "ID0409" },
        { "^", "Edit", "ID0410" },
        { "\u2713", "Post", "ID0411" },
        { "x", "Cancel", "ID0412" },
        { "\u21BB", "Refresh", "ID0413" },
    };
    // Button n is sent as Nav(n), so navs must follow the order of the Nav enum.
    for (int n = 0; n < NavCount; ++n) {
        auto* b = new QToolButton(navigator);
        b->setObjectName(QStringLiteral("Nav") + QString::fromLatin1(navs[n].name));
        b->setText(QString::fromUtf8(navs[n].glyph));
        // The hint text is read once, when the button is built; the id is also kept as the
        // button's property.
        const QString hint = Translator::activeText(navs[n].hintId);
        b->setToolTip(hint);
        b->setAccessibleName(hint);
        b->setProperty("translationHintId", QString::fromLatin1(navs[n].hintId));
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(b, &QToolButton::clicked, this, [this, n] { navigate(Nav(n)); });
        navRow->addWidget(b);
        m_nav[n] = b;
    }

    // The buttons are numbered from 1, as button(n) takes 1 or 2.
    for (int n = 1; n <= 2; ++n) {
        m_buttons[n] = DialogStyle::commandButton(n, this);
        m_buttons[n]->setMinimumSize(120, 30);
    }
    m_buttons[1]->setProperty("translationId", QStringLiteral("ID0128")); // this dialog's own text
    connect(m_buttons[1], &QPushButton::clicked, this, &UsersDialog::AdvSmoothButton1Click);
    connect(m_buttons[2], &QPushButton::clicked, this, &UsersDialog::AdvSmoothButton2Click);

    auto* top = new QHBoxLayout;
    top->addWidget(m_editor);
    top->addWidget(m_grid, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_buttons[1]);
    bottom->addWidget(m_buttons[2]);
    bottom->addStretch(1);
    auto* outer = new QVBoxLayout(this);
    outer->addLayout(top, 1);
    outer->addWidget(navigator);
    outer->addLayout(bottom);

    connect(m_users, &UsersRecordSet::currentChanged, this, &UsersDialog::selectCurrent);
    connect(
        m_grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& current) {
            // m_selecting skips the selection changes that selectCurrent makes itself, and an
            // invalid index means the selection was cleared.
            if (m_selecting || !current.isValid()) {
                return;
            }
            // Leaving a row stores its pending change first; when that fails the row stays.
            if (!moved(m_users->setCurrentRow(current.row()))) {
                selectCurrent();
            }
        });
}

UsersDialog::~UsersDialog() = default;

QPushButton* UsersDialog::button(int n) const { return n >= 1 && n <= 2 ? m_buttons[n] : nullptr; }

void UsersDialog::setRightAlignment(bool right)
{
    // One side is used for header and field values alike: left unless right alignment is asked
    // for.
    const Qt::Alignment side = right ? Qt::AlignRight : Qt::AlignLeft;
    m_grid->horizontalHeader()->setDefaultAlignment(side | Qt::AlignVCenter);
    // The values of the six shown fields too, in the grid and in the editor.
    for (const char* field : { "c0", "c1", "c2", "c3", "c4", "c5" }) {
        m_users->setFieldAlignment(QString::fromLatin1(field), side);
    }
}

void UsersDialog::FormShow()
{
    m_lastError.clear();
    // When open fails, the warning is shown and the editor gets no data source.
    if (!report(m_users->open())) {
        return;
    }
    m_users->first();
    // Each setField chooses the field that the following setCf_ calls set up: c1 becomes a visible
    // password field and c2 a fixed-list combo of the roles. Refresh is off while this is done and
    // back on at the end.
    m_editor->setDataSource(m_users);
    m_editor->setCf_Refresh(false);
    m_editor->setField(QStringLiteral("c1"));
    m_editor->setCf_PasswordField(true);
    m_editor->setCf_VisibleField(true);
    m_editor->setField(QStringLiteral("c2"));
    m_editor->setCf_TypeEdit(TTypeEdit::ft_ComboBox);
    m_editor->setCf_FixList(true);
    m_editor->setCf_Items(UsersRecordSet::roles());
    m_editor->setCf_Refresh(true);
    report(m_users->refresh());
    selectCurrent();
}

void UsersDialog::showEvent(QShowEvent* event)
{
    // The records are opened and the grid is synced before the dialog is shown.
    FormShow();
    QDialog::showEvent(event);
    // Maximised, as the mailbox list: every column of the grid in sight.
    DialogStyle::openMaximised(this);
}

void UsersDialog::selectCurrent()
{
    // m_selecting keeps the grid's currentRowChanged handler from sending this row back to the
    // record set.
    m_selecting = true;
    const int row = m_users->currentRow();
    if (row >= 0) {
        m_grid->selectRow(row);
        m_grid->setCurrentIndex(m_users->index(row, UsersRecordSet::C0));
    } else {
        m_grid->clearSelection();
    }
    m_selecting = false;
}

bool UsersDialog::report(bool ok)
{
    if (ok) {
        return true;
    }
    m_lastError = m_users->lastError();
    // open() shows the box without blocking, and WA_DeleteOnClose frees it on close; report
    // returns false, so callers can stop at once.
    auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(), m_lastError, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return false;
}

bool UsersDialog::moved(bool ok)
{
    // A move that fails while a change is pending failed to store it.
    return ok || !m_users->isEditing() || report(false);
}

void UsersDialog::insertRow()
{
    m_editor->setFocus();
    if (report(m_users->append())) {
        // After a successful append, focus goes to the c0 editor so the new record can be typed at
        // once.
        if (QWidget* first = m_editor->editorOf(QStringLiteral("c0"))) {
            first->setFocus();
        }
    }
}

void UsersDialog::navigate(Nav n)
{
    switch (n) {
    case First:
        moved(m_users->first());
        break;
    case Prior:
        moved(m_users->prior());
        break;
    case Next:
        moved(m_users->next());
        break;
    case Last:
        moved(m_users->last());
        break;
    case Insert:
        insertRow();
        break;
    case Delete: {
        // With no current record there is nothing to delete, and no question is asked.
        if (m_users->currentRow() < 0) {
            break;
        }
        // Titled by the command, so it is told apart from the dialog it stands over.
        auto* ask = new QMessageBox(QMessageBox::Question, Translator::activeText("ID0409"),
            Translator::activeText("ID0414"), QMessageBox::Ok | QMessageBox::Cancel, this);
        ask->setAttribute(Qt::WA_DeleteOnClose);
        // The record is removed only if the user confirms; Cancel closes the box and leaves the
        // record.
        connect(ask, &QMessageBox::accepted, this, [this] { report(m_users->remove()); });
        ask->open();
        break;
    }
    case Edit:
        m_users->edit();
        break;
    case Post:
        report(m_users->post());
        break;
    case Cancel:
        m_users->cancel();
        break;
    case Refresh:
        report(m_users->refresh());
        break;
    // NavCount is the count of commands, not a command, so it does nothing.
    case NavCount:
        break;
    }
}

void UsersDialog::AdvSmoothButton1Click()
{
    // Saving posts a pending change first; with nothing pending, it closes straight away.
    if (m_users->isEditing() && !report(m_users->post())) {
        return; // the change stays pending and the dialog open
    }
    accept();
}

void UsersDialog::AdvSmoothButton2Click()
{
    // The pending change is discarded before the dialog is rejected.
    m_users->cancel();
    reject();
}

void UsersDialog::done(int result)
{
    // done runs for accept, reject and closing the window alike; any change still pending is
    // dropped, and the editor is detached before the record set closes.
    m_users->cancel();
    m_editor->setDataSource(nullptr);
    m_users->close();
    QDialog::done(result);
}
