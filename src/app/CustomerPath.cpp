#include "app/CustomerPath.h"

#include "platform/data/TDataSet.h"
#include "platform/data/TField.h"
#include "platform/data/TTableChanges.h"

const QStringList& CustomerPath::FieldNames()
{
    static const QStringList names{QStringLiteral("Country"), QStringLiteral("City"), QStringLiteral("Company")};
    return names;
}

CustomerPath::CustomerPath(const TDataSet& table)
{
    for (size_t level = 0; level < m_fields.size(); ++level)
        m_fields[level] = table.FieldByName(FieldNames()[qsizetype(level)]);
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
