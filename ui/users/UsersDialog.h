#pragma once

#include <QDialog>

#include <array>

class FieldEditor;
class QAbstractButton;
class QLabel;
class QPushButton;
class QTableView;
class QToolButton;
class UsersRecordSet;

// The users dialog ("Utilizatori", TUsers): the rows of table `Users` in a grid,
// the current row in a field editor (the password masked and never loaded, the
// role a drop-down list of the three roles), a navigator and "Setează" /
// "Renunţă". A change that cannot be stored is shown and the dialog stays open
// with the change still pending; closing by any other way drops a pending change.
// GUI thread only.
class UsersDialog : public QDialog
{
    Q_OBJECT
public:
    enum Nav { First, Prior, Next, Last, Insert, Delete, Edit, Post, Cancel, Refresh, NavCount };

    explicit UsersDialog(const QString& connectionName, QWidget* parent = nullptr);
    ~UsersDialog() override;

    // Opens the rows and builds the editor (run on each show).
    void FormShow();
    void AdvSmoothButton1Click(); // "Setează": post, then close
    void AdvSmoothButton2Click(); // "Renunţă": cancel, then close
    // The navigator's insert: a new row at the end, in the editor.
    void insertRow();
    // Titles and values of the fields c0 to c5 aligned to the right ("Right
    // alignment") or left, in the grid and in the editor.
    void setRightAlignment(bool right);

    UsersRecordSet& recordSet() const { return *m_users; }
    FieldEditor* fieldEditor() const { return m_editor; }
    QTableView* grid() const { return m_grid; }
    QToolButton* navigatorButton(Nav n) const { return m_nav[n]; }
    QPushButton* button(int n) const; // AdvSmoothButton1..2
    // The last failure shown to the operator; empty when none.
    QString lastError() const { return m_lastError; }

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void navigate(Nav n);
    // Shows the record set's last error; false when `ok` is false.
    bool report(bool ok);
    // Reports a failed move only when it failed to store a pending change.
    bool moved(bool ok);
    void selectCurrent();

    UsersRecordSet* m_users;
    FieldEditor* m_editor;
    QTableView* m_grid;
    std::array<QToolButton*, NavCount> m_nav{};
    std::array<QPushButton*, 3> m_buttons{};
    QString m_lastError;
    bool m_selecting = false;
};
