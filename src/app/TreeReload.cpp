#include "app/TreeReload.h"

#include "app/CustomerPath.h"
#include "app/TreeFromTable.h"
#include "platform/data/TTable.h"
#include "platform/tree/TreeLoader.h"

TreeReload::TreeReload(const TTable& like, TreeViewState state, SlicedTreeRead::Steps steps, QObject* context)
    : m_table(std::make_unique<TTable>())
    , m_state(std::move(state))
{
    m_table->setObjectName(like.objectName());
    m_table->SetDatabaseName(like.DatabaseName());
    m_table->SetTableName(like.TableName());
    m_table->SetReadOnly(true);
    m_table->SetIndexFieldNames(QString());
    m_table->Open();
    StartTreeRead(*m_table);
    auto readSome = [this, path = CustomerPath(*m_table)](TreeLoader& loader, int budgetMs) {
        return AddRecords(loader, *m_table, path, budgetMs);
    };
    m_read = std::make_unique<SlicedTreeRead>(int(CustomerPath::FieldNames().size()), std::move(readSome),
                                              std::move(steps), context);
    // The window looks its records up in the new tree at once.
    m_read->Loader().SetMakeDataIndex(true);
}

TreeReload::~TreeReload() = default;
