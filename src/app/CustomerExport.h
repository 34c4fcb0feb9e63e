#pragma once

#include <QString>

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
    // To a file, replaced only once it is complete; "-" is standard output.
    static qint64 WriteFile(const QString& alias, const QString& tableName, const QString& path);
};
