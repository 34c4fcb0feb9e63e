#pragma once

#include "platform/data/ChangeLogHistory.h"

#include <QDialog>
#include <QList>
#include <QStringList>
#include <functional>

class QPushButton;
class QStandardItemModel;
class QTableView;

// The versions of a customer, or the customers deleted from a place, newest
// first: a table with a row per version (its header says which) and a
// column per part (when, who, kind, the tree's four fields, what else
// changed), and Restore for the chosen row. Opened by a key; keyboard only
// works throughout (the table has the focus, Restore is Alt+R, Escape
// closes).
class HistoryDialog : public QDialog {
    Q_OBJECT
public:
    // shownFields: the four fields by column name, in their order (they are
    // the columns' headers too); restore writes a version back and raises
    // when it cannot, leaving the dialog open.
    HistoryDialog(const QString& title, const QStringList& shownFields, const QList<ChangeLogHistory::Version>& versions,
                  bool deletedRecords, std::function<void(const ChangeLogHistory::Version&)> restore,
                  QWidget* parent = nullptr);

    QTableView* Table() const { return m_table; }
    QPushButton* RestoreButton() const { return m_restore; }
    // Restores the version on the table's current row.
    void RestoreCurrent();

    // The columns besides the four fields.
    enum Column { kWhen, kWho, kKind, kFirstField };

private:
    QTableView* m_table = nullptr;
    QStandardItemModel* m_model = nullptr;
    QPushButton* m_restore = nullptr;
    QList<ChangeLogHistory::Version> m_versions;
    std::function<void(const ChangeLogHistory::Version&)> m_restoreVersion;
};
