#include "app/TreeReload.h"

#include "platform/data/TTable.h"

#include <QElapsedTimer>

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
    m_builder = std::make_unique<TreeBuilder>(3, m_table->RecordCount());
}

TreeReload::~TreeReload() = default;

bool TreeReload::ReadRecords(int budgetMs)
{
    QElapsedTimer clock;
    clock.start();
    const TField* country = m_table->FieldByName(QStringLiteral("Country"));
    const TField* city = m_table->FieldByName(QStringLiteral("city"));
    const TField* company = m_table->FieldByName(QStringLiteral("Company"));
    TStringList path;
    int sinceCheck = 0;
    while (!m_table->Eof()) {
        const TBookmark bookmark = m_table->GetBookmark();
        path = TStringList{country->AsString(), city->AsString(), company->AsString()};
        m_builder->Add(path, bookmark);
        m_table->Next();
        if (budgetMs >= 0 && ++sinceCheck == 512) {
            sinceCheck = 0;
            if (clock.elapsed() >= budgetMs)
                return false;
        }
    }
    return true;
}
