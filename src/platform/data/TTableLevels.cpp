#include "platform/data/TTable.h"

#include "platform/data/DatabaseDriver.h"
#include "platform/data/EDatabaseError.h"
#include "platform/data/TField.h"
#include "platform/data/TableLevels.h"

std::unique_ptr<TableLevels> TTable::Levels(const QStringList& fieldNames, QString& whyNot) const
{
    CheckActive();
    QStringList names;
    QStringList quoted;
    for (const QString& name : fieldNames) {
        const TField* field = FieldByName(name);
        names << field->FieldName();
        quoted << m_statements.QuotedColumns()[field->Index()];
    }
    if (KeyColumns().size() != 1) {
        whyNot = QStringLiteral("table %1 has no one-column key").arg(m_table);
        return nullptr;
    }
    try {
        if (!m_driver->HasIndexLeadingWith(m_table, names)) {
            whyNot = QStringLiteral("table %1 has no index on (%2)").arg(m_table, names.join(QStringLiteral(", ")));
            return nullptr;
        }
    } catch (const EDatabaseError& error) {
        const_cast<TTable*>(this)->Fail(error, QStringLiteral("the table's indexes could not be read"));
    }
    whyNot.clear();
    return std::make_unique<TableLevels>(*m_driver, m_statements.QuotedTable(), quoted,
                                         m_statements.QuotedColumns()[KeyColumns().first()]);
}
