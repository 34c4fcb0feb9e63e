#include "app/TreeReload.h"

#include "platform/data/TTable.h"


TreeReload::TreeReload(const TTable& like, TreeViewState state)
    : m_table(std::make_unique<TTable>())
    , m_state(std::move(state))
{
    m_table->setObjectName(like.objectName());
    m_table->SetDatabaseName(like.DatabaseName());
    m_table->SetTableName(like.TableName());
    m_table->SetReadOnly(true);
    // Key order: among records of one path, the first in key order is the
    // first in Company order too, as when the window was opened.
    m_table->SetIndexFieldNames(QString());
    m_table->Open();
    m_builder = std::make_unique<TreeBuilder>(3);
}

TreeReload::~TreeReload() = default;

bool TreeReload::ReadRecords(int budgetMs)
{
    const TField* country = m_table->FieldByName(QStringLiteral("Country"));
    const TField* city = m_table->FieldByName(QStringLiteral("city"));
    const TField* company = m_table->FieldByName(QStringLiteral("Company"));
    TStringList path;
    return m_builder->AddRecords(*m_table, [&]() -> const TStringList& {
        path = TStringList{country->AsString(), city->AsString(), company->AsString()};
        return path;
    }, budgetMs);
}
