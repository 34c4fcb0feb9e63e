#include "platform/data/TDataSource.h"

TDataSource::TDataSource(QObject* parent)
    : QObject(parent)
{
}

TDataSource::~TDataSource()
{
    Disconnect();
}

void TDataSource::Disconnect()
{
    for (const QMetaObject::Connection& connection : m_connections)
        disconnect(connection);
    m_connections.clear();
}

void TDataSource::SetDataSet(TDataSet* dataSet)
{
    if (dataSet == m_dataSet)
        return;
    Disconnect();
    m_dataSet = dataSet;
    if (dataSet) {
        m_connections << connect(dataSet, &TDataSet::StateChanged, this, [this] {
            if (m_enabled)
                emit StateChanged();
        });
        m_connections << connect(dataSet, &TDataSet::RecordChanged, this, [this] {
            if (m_enabled)
                emit DataChanged();
        });
        m_connections << connect(dataSet, &TDataSet::FieldChanged, this, [this](TField* field) {
            if (m_enabled)
                emit FieldChanged(field);
        });
        m_connections << connect(dataSet, &TDataSet::UpdateRecordRequested, this, [this] {
            if (m_enabled)
                emit UpdateDataRequested();
        });
        // The data set may go first; its controls must then see no data.
        m_connections << connect(dataSet, &QObject::destroyed, this, [this] {
            Disconnect();
            emit StateChanged();
        });
    }
    emit StateChanged();
}

void TDataSource::SetEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    // Switching off blanks the controls: what was typed into them must reach
    // the record first, or the post that follows would not see it. A value
    // the field refuses raises here, and the controls stay on.
    if (!enabled && m_dataSet)
        m_dataSet->UpdateRecord();
    m_enabled = enabled;
    emit StateChanged();
}

TDataSetState TDataSource::State() const
{
    if (!m_enabled || !m_dataSet)
        return TDataSetState::dsInactive;
    return m_dataSet->State();
}
