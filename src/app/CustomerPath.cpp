#include "app/CustomerPath.h"

#include "platform/data/TDataSet.h"
#include "platform/data/TField.h"
#include "platform/data/TTableChanges.h"

const QStringList& CustomerPath::FieldNames()
{
    // City is asked for in lower case, as the form always has: field names
    // match whatever their case, and the error for a table without one names
    // the field as it was asked for ("Field 'city' not found").
    static const QStringList names{QStringLiteral("Country"), QStringLiteral("city"), QStringLiteral("Company")};
    return names;
}

CustomerPath::CustomerPath(const TDataSet& table)
{
    for (size_t level = 0; level < m_fields.size(); ++level)
        m_fields[level] = table.FieldByName(FieldNames()[qsizetype(level)]);
}

void CustomerPath::Check(const TDataSet& table)
{
    CustomerPath{table};
}

TStringList CustomerPath::Current() const
{
    TStringList path;
    for (const TField* field : m_fields)
        path.append(field->AsString());
    return path;
}

TStringList CustomerPath::Of(const TRecordChange& change) const
{
    TStringList path;
    for (const TField* field : m_fields)
        path.append(field->ToText(field->FromStorage(change.values.value(field->Index()))));
    return path;
}
