#pragma once

#include "platform/data/TDataSet.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

class TField;

// Links data-aware controls to a data set and tells them what changed.
// Disabled, it presents no data set to its controls (State() is dsInactive).
class TDataSource : public QObject {
    Q_OBJECT
public:
    explicit TDataSource(QObject* parent = nullptr);
    ~TDataSource() override;

    TDataSet* DataSet() const { return m_dataSet; }
    void SetDataSet(TDataSet* dataSet);
    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool enabled);
    // Whether typing into a control may start editing; the program sets false.
    bool AutoEdit() const { return m_autoEdit; }
    void SetAutoEdit(bool autoEdit) { m_autoEdit = autoEdit; }
    // dsInactive when disabled, without a data set, or when the data set is closed.
    TDataSetState State() const;

signals:
    void StateChanged();  // the data set's state changed, or Enabled/active toggled: re-check everything
    void DataChanged();   // the current record changed
    void FieldChanged(TField* field);
    void UpdateDataRequested();

private:
    void Disconnect();

    QPointer<TDataSet> m_dataSet;
    bool m_enabled = true;
    bool m_autoEdit = true;
    QList<QMetaObject::Connection> m_connections;
};
