#include "app/CustomerExport.h"

#include "app/CustomerTable.h"
#include "platform/application/Exception.h"
#include "platform/data/CsvWriter.h"
#include "platform/data/RecordCursor.h"

#include <QFile>
#include <QSaveFile>
#include <cerrno>
#include <cstdio>

qint64 CustomerExport::Write(const QString& alias, const QString& tableName, QIODevice& device, const QString& deviceName)
{
    const CustomerTable table(alias, tableName);
    DatabaseDriver& driver = table.Driver();
    QStringList columns;
    for (const ColumnInfo& column : table.Columns())
        columns << driver.QuoteIdentifier(column.name);
    QStringList order;
    for (const int position : table.PrimaryKey())
        order << driver.OrderTerm(columns[position], false);
    if (order.isEmpty()) {
        const QString rowKey = driver.ImplicitRowKey(table.Columns());
        order << (rowKey.isEmpty() ? columns.first() : driver.QuoteIdentifier(rowKey));
    }
    const QString sql = QStringLiteral("SELECT %1 FROM %2 ORDER BY %3")
                            .arg(columns.join(QStringLiteral(", ")), driver.QuoteIdentifier(table.Name()),
                                 order.join(QStringLiteral(", ")));

    CsvWriter writer(device, deviceName);
    for (const ColumnInfo& column : table.Columns())
        writer.Text(column.name.toUtf8());
    writer.EndRecord();
    const int count = int(columns.size());
    qint64 records = 0;
    auto cursor = driver.Query(sql, {});
    while (cursor->Next()) {
        for (int column = 0; column < count; ++column) {
            if (const std::optional<QByteArrayView> text = cursor->Text(column))
                writer.Text(*text);
            else
                writer.Null();
        }
        writer.EndRecord();
        ++records;
    }
    writer.Flush();
    return records;
}

qint64 CustomerExport::WriteFile(const QString& alias, const QString& tableName, const QString& path)
{
    if (path == u"-") {
        QFile output;
        if (!output.open(stdout, QIODevice::WriteOnly))
            throw Exception(QStringLiteral("Cannot write to standard output: %1").arg(output.errorString()));
        const qint64 records = Write(alias, tableName, output, QStringLiteral("to standard output"));
        output.flush();
        return records;
    }
    // A failed export leaves the file that was there, not half a table.
    QSaveFile output(path);
    if (!output.open(QIODevice::WriteOnly))
        throw Exception(QStringLiteral("Cannot write %1: %2").arg(path, output.errorString()));
    const qint64 records = Write(alias, tableName, output, path);
    // Written out before the commit, whose own failure forgets the reason
    // (a full disk).
    errno = 0;
    if (!output.flush() || !output.commit())
        throw Exception(QStringLiteral("Cannot write %1: %2").arg(path, CsvWriter::WriteError(output, errno)));
    return records;
}
