#include "app/CustomerHistory.h"

#include "app/CustomerPath.h"
#include "app/CustomerUndo.h"
#include "app/HistoryDialog.h"
#include "app/RecordLeafSync.h"
#include "platform/data/EDatabaseError.h"
#include "platform/data/TField.h"
#include "platform/data/TTable.h"
#include "platform/tree/TTreeNode.h"

#include <utility>

CustomerHistory::CustomerHistory(TTable& table, RecordLeafSync& sync, QWidget& window,
                                 std::function<void(const QString&)> tell, QObject* parent)
    : QObject(parent)
    , m_table(table)
    , m_sync(sync)
    , m_window(window)
    , m_tell(std::move(tell))
{
}

void CustomerHistory::Show(const TTreeNode* node)
{
    if (!node || m_dialog)
        return;
    const ChangeLogHistory history = m_table.History();
    const CustomerPath path(m_table);
    const auto& pathFields = path.Fields();  // Country, City, Company
    QStringList shown;
    if (const TField* key = m_table.FindField(QStringLiteral("CustNo")))
        shown << key->FieldName();
    shown << pathFields[2]->FieldName() << pathFields[1]->FieldName() << pathFields[0]->FieldName();

    QList<ChangeLogHistory::Version> versions;
    QString title;
    const bool company = node->HasData();
    if (company) {
        const QVariant key = node->Data();
        versions = history.OfRecord(key);
        // What the user sees as the record's newest version: a restore is
        // refused once another user changed it since.
        m_table.GotoBookmark(key);
        m_shown = m_table.CurrentValues();
        title = tr("History of %1 %2").arg(key.toString(), node->Text());
    } else {
        // The place from the node up: a city under its country, or a country.
        QList<std::pair<QString, QVariant>> place;
        int level = node->Level();
        for (const TTreeNode* at = node; at; at = at->Parent(), --level) {
            const QString caption = at->Text();
            place.prepend({pathFields[size_t(level)]->FieldName(), caption.isEmpty() ? QVariant() : QVariant(caption)});
        }
        versions = history.DeletedFrom(place);
        title = tr("Companies deleted from %1").arg(node->Text());
    }
    m_dialog = new HistoryDialog(
        title, shown, versions, !company,
        [this, company, key = company ? node->Data() : QVariant()](const ChangeLogHistory::Version& version) {
            if (company)
                RestoreVersion(key, version.Values());
            else
                RestoreDeleted(version.Values());
        },
        &m_window);
    m_dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_dialog, &QDialog::finished, this, [this] { m_dialog = nullptr; });
    m_dialog->open();
    m_dialog->activateWindow();
}

QVector<QVariant> CustomerHistory::ValuesFor(const QVariantMap& values, const QVector<QVariant>& base) const
{
    QVector<QVariant> result = base;
    result.resize(m_table.Fields().size());
    for (const TField* field : m_table.Fields()) {
        auto found = values.constFind(field->FieldName());
        if (found == values.constEnd()) {
            for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
                if (it.key().compare(field->FieldName(), Qt::CaseInsensitive) == 0)
                    found = it;
            }
        }
        if (found != values.constEnd())
            result[field->Index()] = *found;
    }
    return result;
}

// A record typed into is the user's to post or cancel first.
void CustomerHistory::EndEditFirst()
{
    const TDataSetState state = m_table.State();
    if (state != TDataSetState::dsEdit && state != TDataSetState::dsInsert)
        return;
    m_table.UpdateRecord();
    if (m_table.Modified())
        m_table.DatabaseError(tr("Post or cancel the record being edited first; nothing was restored"));
    m_table.Cancel();
}

void CustomerHistory::RestoreVersion(const QVariant& key, const QVariantMap& values)
{
    EndEditFirst();
    const QString conflict = tr("The record was changed or deleted by another user since its history was shown; "
                                "nothing was restored");
    try {
        m_table.GotoBookmark(key);
    } catch (const EDatabaseError& error) {
        if (error.GetReason() == EDatabaseError::Reason::Conflict)
            m_table.DatabaseError(conflict, EDatabaseError::Reason::Conflict);
        throw;
    }
    if (!TDataSet::SameValues(m_table.CurrentValues(), m_shown))
        m_table.DatabaseError(conflict, EDatabaseError::Reason::Conflict);
    const QVector<QVariant> restored = ValuesFor(values, m_table.CurrentValues());
    m_sync.ShowCurrentRecord();
    CustomerUndo::WriteBack(m_table, false, restored);
    m_tell(tr("Restored: %1").arg(Describe(restored)));
}

void CustomerHistory::RestoreDeleted(const QVariantMap& values)
{
    EndEditFirst();
    const QVector<QVariant> restored = ValuesFor(values, {});
    CustomerUndo::WriteBack(m_table, true, restored);
    m_tell(tr("Restored: %1").arg(Describe(restored)));
}

QString CustomerHistory::Describe(const QVector<QVariant>& values) const
{
    QStringList parts;
    for (const char* name : {"CustNo", "Company"}) {
        if (const TField* field = m_table.FindField(QString::fromLatin1(name)); field && field->Index() < values.size())
            parts << field->ToText(values[field->Index()]);
    }
    return parts.join(u' ').trimmed();
}
