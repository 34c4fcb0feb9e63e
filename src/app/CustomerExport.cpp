#include "app/CustomerExport.h"

#include "app/CustomerTable.h"
#include "platform/application/Exception.h"
#include "platform/data/CsvWriter.h"
#include "platform/data/OutputFile.h"
#include "platform/data/RecordCursor.h"

qint64 CustomerExport::Write(const QString& alias, const QString& tableName, QIODevice& device, const QString& deviceName)
{
    return Write(CustomerTable(alias, tableName), device, deviceName);
}

qint64 CustomerExport::Write(const CustomerTable& table, QIODevice& device, const QString& deviceName)
{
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
                            .arg(columns.join(QStringLiteral(", ")), driver.QuoteTable(table.Name()),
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
    const CustomerTable table(alias, tableName);
    // Opened before anything is read: a path that may not be written costs
    // no walk of the table.
    OutputFile output(path, table.DatabaseFiles());
    const qint64 records = Write(table, output.Device(), output.ShownName());
    output.Commit();
    return records;
}
