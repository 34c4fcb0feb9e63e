#pragma once

#include <QString>

class CustomerTable;
class QIODevice;

// customer-tree --export: the whole customer table as CSV (CsvWriter), a
// header row with the table's column names, then every record in the order
// of its primary key (CustNo). Values are copied as the database gives them
// as text, never converted on the way: text comes out byte for byte.
class CustomerExport {
public:
    // Returns how many records were written. Raises Exception (EDatabaseError
    // for the database).
    // deviceName: what the device writes to, for the message of a failed write.
    static qint64 Write(const QString& alias, const QString& tableName, QIODevice& device, const QString& deviceName = {});
    // To a file as OutputFile writes one (a regular file replaced only once
    // it is complete, a FIFO or a device as a stream, "-" standard output),
    // never onto the database's own files.
    static qint64 WriteFile(const QString& alias, const QString& tableName, const QString& path);

private:
    static qint64 Write(const CustomerTable& table, QIODevice& device, const QString& deviceName);
};
