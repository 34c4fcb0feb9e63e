#include "app/CustomerExport.h"

#include "app/CustomerTable.h"
#include "platform/application/Exception.h"
#include "platform/data/CsvWriter.h"
#include "platform/data/OutputFile.h"
#include "platform/data/RecordCursor.h"
#include "platform/data/TextEncoding.h"

#include <memory>

namespace {

// Refused before the table is read or the output opened.
std::unique_ptr<TextEncoding> EncodingOf(const CustomerExport::Form& form)
{
    if (form.encoding.isEmpty())
        return nullptr;
    auto encoding = std::make_unique<TextEncoding>(form.encoding);
    if (form.byteOrderMark && !encoding->HasByteOrderMark())
        throw Exception(QStringLiteral("%1 has no byte order mark to write").arg(form.encoding));
    return encoding;
}

} // namespace

qint64 CustomerExport::Write(const QString& alias, const QString& tableName, QIODevice& device, const Form& form,
                             const QString& deviceName)
{
    EncodingOf(form);
    return Write(CustomerTable(alias, tableName), device, form, deviceName);
}

qint64 CustomerExport::Write(const CustomerTable& table, QIODevice& device, const Form& form, const QString& deviceName)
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

    const std::unique_ptr<TextEncoding> encoding = EncodingOf(form);
    CsvWriter writer(device, deviceName, encoding.get());
    if (form.byteOrderMark && !(encoding && encoding->WritesByteOrderMark()))
        writer.ByteOrderMark();
    for (const ColumnInfo& column : table.Columns())
        writer.Text(column.name.toUtf8());
    writer.EndRecord();
    const int count = int(columns.size());
    qint64 records = 0;
    auto cursor = driver.Query(sql, {});
    while (cursor->Next()) {
        for (int column = 0; column < count; ++column) {
            const std::optional<QByteArrayView> text = cursor->Text(column);
            if (!text) {
                writer.Null();
                continue;
            }
            try {
                writer.Text(*text);
            } catch (const Exception& error) {
                if (!encoding)
                    throw;
                // The record by its key, as the user finds it in the window.
                QStringList key;
                for (const int position : table.PrimaryKey())
                    key << table.Columns()[position].name + QLatin1Char(' ')
                            + QString::fromUtf8(cursor->Text(position).value_or(QByteArrayView()));
                throw Exception(QStringLiteral("Cannot export the %1 of the customer %2: %3")
                                    .arg(table.Columns()[column].name,
                                         key.isEmpty() ? QStringLiteral("number %1").arg(records + 1)
                                                       : key.join(QStringLiteral(", ")),
                                         error.Message()));
            }
        }
        writer.EndRecord();
        ++records;
    }
    writer.Flush();
    return records;
}

qint64 CustomerExport::WriteFile(const QString& alias, const QString& tableName, const QString& path, const Form& form)
{
    EncodingOf(form);
    const CustomerTable table(alias, tableName);
    // Opened before anything is read: a path that may not be written costs
    // no walk of the table.
    OutputFile output(path, table.DatabaseFiles());
    const qint64 records = Write(table, output.Device(), form, output.ShownName());
    output.Commit();
    return records;
}
