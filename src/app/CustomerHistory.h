#pragma once

#include "app/HistoryDialog.h"
#include "platform/data/ChangeLogHistory.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class RecordLeafSync;
class TTable;
class TTreeNode;
class QWidget;

// What Ctrl+H shows from the change log: on a company its versions, on a
// city or a country the companies deleted from it; and Restore, which
// writes a version back as an ordinary post (or, for a deleted company, an
// insert of the record as it was), with the table's check that nobody
// changed the record meanwhile. The tree follows as for any post.
class CustomerHistory : public QObject {
    Q_OBJECT
public:
    // tell shows a line to the user ("Restored: 1354 Cayman Divers"); sync
    // shows in the tree the record a version is restored to.
    CustomerHistory(TTable& table, RecordLeafSync& sync, QWidget& window, std::function<void(const QString&)> tell,
                    QObject* parent = nullptr);

    // Opens the dialog for node, the tree's selection (nothing without
    // one); raises EDatabaseError where the history cannot be read.
    void Show(const TTreeNode* node);
    // The dialog open now, if any.
    HistoryDialog* Dialog() const { return m_dialog; }

    // The record with this key made to hold values again (the columns the
    // version has; the others stay), as a post; refused when the record is
    // no longer as it was when its history was shown.
    void RestoreVersion(const QVariant& key, const QVariantMap& values);
    // A deleted record inserted again with values (the same key).
    void RestoreDeleted(const QVariantMap& values);

private:
    QVector<QVariant> ValuesFor(const QVariantMap& values, const QVector<QVariant>& base) const;
    void EndEditFirst();
    QString Describe(const QVector<QVariant>& values) const;

    TTable& m_table;
    RecordLeafSync& m_sync;
    QWidget& m_window;
    std::function<void(const QString&)> m_tell;
    QPointer<HistoryDialog> m_dialog;
    QVector<QVariant> m_shown;  // the company's record when its history was shown
};
