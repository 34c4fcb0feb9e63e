#include "support/OtherUser.h"

#include <QProcess>
#include <gtest/gtest.h>
#include <libpq-fe.h>

QList<QStringList> RunAsOtherUser(const QString& conninfo, const QString& sql)
{
    PGconn* connection = PQconnectdb(conninfo.toUtf8().constData());
    QList<QStringList> rows;
    if (PQstatus(connection) == CONNECTION_OK) {
        PGresult* result = PQexec(connection, sql.toUtf8().constData());
        for (int row = 0; row < PQntuples(result); ++row) {
            QStringList values;
            for (int column = 0; column < PQnfields(result); ++column)
                values << QString::fromUtf8(PQgetvalue(result, row, column));
            rows << values;
        }
        if (PQresultStatus(result) == PGRES_COMMAND_OK)
            rows << QStringList();
        PQclear(result);
    }
    PQfinish(connection);
    return rows;
}

QList<CustomerRow> CustomersAsOtherUser(const QString& conninfo)
{
    QList<CustomerRow> rows;
    for (const QStringList& row :
         RunAsOtherUser(conninfo, QStringLiteral("SELECT custno, company, city, country FROM customer ORDER BY custno"))) {
        if (row.size() == 4)
            rows << CustomerRow{row[0].toLongLong(), row[1], row[2], row[3]};
    }
    return rows;
}

void ControlServers(const QString& program, const QStringList& arguments, int timeoutMs)
{
    QProcess control;
    control.setProcessChannelMode(QProcess::ForwardedChannels);
    control.start(program, arguments);
    ASSERT_TRUE(control.waitForFinished(timeoutMs)) << arguments.join(u' ').toStdString();
    ASSERT_EQ(control.exitCode(), 0) << arguments.join(u' ').toStdString();
}
