#pragma once

#include <QString>

class CustomerTable;
class QIODevice;

// customer-tree --export: the whole customer table as CSV (CsvWriter), a
// header row with the table's column names, then every record in the order
// of its primary key (CustNo). Values are copied as the database gives them
// as text, never changed on the way: in UTF-8 text comes out byte for byte.
class CustomerExport {
public:
    // How the text is written: UTF-8, or the encoding named (a name
    // TextEncoding takes), with or without a byte order mark first. An
    // encoding that writes one of its own (utf-16, utf-32) always does.
    struct Form {
        QString encoding;
        bool byteOrderMark = false;
    };

    // Returns how many records were written. Raises Exception (EDatabaseError
    // for the database); a value the encoding has no character for is
    // refused naming its record and column. deviceName: what the device
    // writes to, for the message of a failed write.
    static qint64 Write(const QString& alias, const QString& tableName, QIODevice& device, const Form& form,
                        const QString& deviceName = {});
    static qint64 Write(const QString& alias, const QString& tableName, QIODevice& device)
    {
        return Write(alias, tableName, device, Form());
    }
    // To a file as OutputFile writes one (a regular file replaced only once
    // it is complete, a FIFO or a device as a stream, "-" standard output),
    // never onto the database's own files. An unknown encoding, or a byte
    // order mark it has none of, is refused before anything is written.
    static qint64 WriteFile(const QString& alias, const QString& tableName, const QString& path, const Form& form);
    static qint64 WriteFile(const QString& alias, const QString& tableName, const QString& path)
    {
        return WriteFile(alias, tableName, path, Form());
    }

private:
    static qint64 Write(const CustomerTable& table, QIODevice& device, const Form& form, const QString& deviceName);
};
