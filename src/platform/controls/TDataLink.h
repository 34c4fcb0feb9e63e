#pragma once

#include "platform/data/TDataSource.h"

#include <QList>
#include <QMetaObject>
#include <QPointer>

// The tie of a data-aware control to its data source: which source it is,
// and the connections the control made to it, undone when the control is
// bound to another source or destroyed.
class TDataLink {
public:
    TDataLink() = default;
    ~TDataLink() { Unbind(); }
    TDataLink(const TDataLink&) = delete;
    TDataLink& operator=(const TDataLink&) = delete;

    TDataSource* DataSource() const { return m_dataSource; }

    // Drops the connections to the present source and binds to dataSource;
    // false (and nothing changed) when that already is the source.
    bool Rebind(TDataSource* dataSource)
    {
        if (dataSource == m_dataSource)
            return false;
        Unbind();
        m_dataSource = dataSource;
        return true;
    }

    // Keeps a connection to the source, to be undone with the binding.
    void Keep(const QMetaObject::Connection& connection) { m_connections << connection; }

private:
    void Unbind()
    {
        for (const QMetaObject::Connection& connection : m_connections)
            QObject::disconnect(connection);
        m_connections.clear();
    }

    QPointer<TDataSource> m_dataSource;
    QList<QMetaObject::Connection> m_connections;
};
