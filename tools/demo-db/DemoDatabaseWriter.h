#pragma once

#include "CustomerRecord.h"

#include <QString>
#include <QStringList>
#include <functional>

// Writes a CUSTOMER table into a new SQLite file: the demo schema, then the
// customers in one transaction through one prepared insert. The file appears
// under its name only once complete, so a failed run leaves nothing behind.
class DemoDatabaseWriter {
public:
    // Gives the next customer, false when done.
    using Source = std::function<bool(CustomerRecord&)>;
    // Another company name after a collision in the same city.
    using Renamer = std::function<QString(const QString& company, int attempt)>;

    // Throws std::runtime_error with a message on failure. Returns the count
    // written. With changeLog the table gets its change log (ChangeLog).
    static qint64 Write(const QString& path, bool replace, const Source& source, const Renamer& renamer,
                        bool changeLog = true);

    // The demo schema: the table with its unique (Country, City, Company),
    // and the index on Company; table is the name as the statements give it
    // (with its schema where the session searches none).
    // The columns of the demo table, in order.
    static QStringList Columns();
    static QByteArray TableSchema(const QByteArray& table = "CUSTOMER");
    static QByteArray IndexSchema(const QByteArray& table = "CUSTOMER");
};
