#pragma once

#include "MultiDayFilter.h"

#include <QDialog>

class QDateEdit;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QTimeEdit;

// The filter dialog ("Filtrare"): a date range, a time window, extension, number
// and trunk, and the kinds of record. It only collects a FilterCriteria; the
// multi-day filter does the reading. It keeps its values between showings;
// each showing puts a restricted user's extension into the extension edit and
// locks it (the filter itself applies that extension in any case).
class FilterDialog : public QDialog
{
    Q_OBJECT
public:
    explicit FilterDialog(QWidget* parent = nullptr);

    // The extension of the logged-in user; empty for a user who sees every one.
    void setUserExtension(const QString& extension);
    // The values of a new dialog (today to today, whole day, every kind, empty
    // edits), the extension edit as showing sets it.
    void reset();
    void setCriteria(const FilterCriteria& c);
    FilterCriteria criteria() const;

    QLineEdit* extensionEdit() const { return m_extension; }
    QLineEdit* numberEdit() const { return m_number; }
    QLineEdit* trunkEdit() const { return m_trunk; }
    QDateEdit* fromDate() const { return m_from; }
    QDateEdit* toDate() const { return m_to; }
    QPushButton* filterButton() const { return m_filter; }
    QPushButton* closeButton() const { return m_close; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void applyUserExtension();

    QDateEdit* m_from;
    QDateEdit* m_to;
    QTimeEdit* m_startTime;
    QTimeEdit* m_endTime;
    QLineEdit* m_extension;
    QLineEdit* m_number;
    QLineEdit* m_trunk;
    QCheckBox* m_boxes[6];
    QPushButton* m_filter;
    QPushButton* m_close;
    QPushButton* m_reset;
    QString m_userExtension;
};
