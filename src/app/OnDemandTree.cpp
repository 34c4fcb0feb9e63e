#include "app/OnDemandTree.h"

#include "app/CustomerPath.h"
#include "app/LevelCounts.h"
#include "app/TreeFunc.h"
#include "platform/application/Exception.h"
#include "platform/data/ChangeLogHistory.h"
#include "platform/data/TField.h"
#include "platform/data/TTable.h"
#include "platform/data/TableLevels.h"
#include "platform/tree/TTreeNodes.h"

#include <QCoreApplication>
#include <QHash>
#include <QLocale>
#include <QPersistentModelIndex>
#include <QTimer>

namespace {

// Of equal paths the tree keeps the smallest key, as the whole-table tree
// keeps the first record in Company order (ties by key).
bool KeyBefore(const QVariant& a, const QVariant& b)
{
    bool wholeA = false;
    bool wholeB = false;
    const qint64 x = a.toLongLong(&wholeA);
    const qint64 y = b.toLongLong(&wholeB);
    if (wholeA && wholeB)
        return x < y;
    return QVariant::compare(a, b) == QPartialOrdering::Less;
}

QString AboutCompanies(qint64 count)
{
    const QLocale locale;
    if (count >= 1'000'000)
        return QCoreApplication::translate("OnDemandTree", "about %1 million companies")
            .arg(locale.toString(double(count) / 1e6, 'f', count >= 10'000'000 ? 0 : 1));
    if (count >= 10'000)
        return QCoreApplication::translate("OnDemandTree", "about %1 thousand companies")
            .arg(locale.toString(qint64((count + 500) / 1000)));
    return QCoreApplication::translate("OnDemandTree", "about %1 companies").arg(locale.toString(std::max<qint64>(count, 1)));
}

QString Companies(qint64 count)
{
    return count == 1 ? QCoreApplication::translate("TForm1", "1 company")
                      : QCoreApplication::translate("TForm1", "%1 companies").arg(count);
}

} // namespace

std::unique_ptr<OnDemandTree> OnDemandTree::For(TTable& table, TTreeNodes& tree, QString& whyWhole, QObject* parent)
{
    whyWhole.clear();
    const QString setting = table.TreeSetting();
    if (setting == u"whole")
        return nullptr;
    qint64 estimate = -1;
    if (setting != u"on-demand") {
        estimate = table.EstimatedRecordCount();
        if (estimate <= kOnDemandFrom)
            return nullptr;
    }
    QString whyNot;
    std::unique_ptr<TableLevels> levels = table.Levels(CustomerPath::FieldNames(), whyNot);
    if (!levels) {
        whyWhole = QStringLiteral("read whole: %1").arg(whyNot);
        return nullptr;
    }
    std::unique_ptr<OnDemandTree> onDemand(new OnDemandTree(table, tree, std::move(levels), parent));
    onDemand->m_estimate = estimate >= 0 ? estimate : table.EstimatedRecordCount();
    return onDemand;
}

OnDemandTree::OnDemandTree(TTable& table, TTreeNodes& tree, std::unique_ptr<TableLevels> levels, QObject* parent)
    : QObject(parent)
    , m_table(table)
    , m_tree(tree)
    , m_levels(std::move(levels))
    , m_counts(std::make_unique<LevelCounts>(*m_levels, this))
{
    m_tree.OnReadChildren = [this](TTreeNode& node) { ReadChildren(node); };
}

OnDemandTree::~OnDemandTree()
{
    m_tree.OnReadChildren = nullptr;
}

QString OnDemandTree::CaptionOf(int level, const QVariant& value) const
{
    const TField* field = CustomerPath(m_table).Fields()[size_t(level)];
    return field->ToText(field->FromStorage(value));
}

QList<QVariantList> OnDemandTree::Prefixes(const TStringList& captions) const
{
    if (const auto read = m_prefixes.constFind(captions); read != m_prefixes.constEnd())
        return *read;
    QList<QVariantList> prefixes{{}};
    for (const QString& caption : captions) {
        QList<QVariantList> longer;
        for (const QVariantList& prefix : prefixes) {
            if (caption.isEmpty()) {
                longer << (QVariantList(prefix) << QVariant());
                longer << (QVariantList(prefix) << QVariant(QStringLiteral("")));
            } else {
                longer << (QVariantList(prefix) << QVariant(caption));
            }
        }
        prefixes = std::move(longer);
    }
    return prefixes;
}

void OnDemandTree::ReadRoots()
{
    m_rootValues = m_levels->Values({});
    m_prefixes.clear();
    std::vector<TTreeNodes::NewChild> roots;
    for (const QVariant& value : m_rootValues) {
        const QString caption = CaptionOf(0, value);
        QList<QVariantList>& prefixes = m_prefixes[TStringList{caption}];
        if (prefixes.isEmpty())
            roots.push_back({caption, QVariant(), 1});
        prefixes << QVariantList{value};
    }
    m_tree.AddSortedChildren(nullptr, std::move(roots));
    for (TTreeNode* root : m_tree.RootsAsTheyLie())
        m_tree.SetChildrenUnread(root, true);
}

TTreeNode* OnDemandTree::Open()
{
    ReadRoots();
    m_counts->Start(m_rootValues);
    // The first company, as the whole-table tree selects it: the first
    // country's first city's first.
    TTreeNode* node = m_tree.GetFirstNode();
    for (int level = 0; node && level < 2; ++level) {
        m_tree.ReadChildren(node);
        node = node->GetFirstChild();
    }
    return node;
}

void OnDemandTree::ReadChildren(TTreeNode& node)
{
    const TStringList path = PathOf(&node);
    const bool companies = path.size() == m_levels->Depth() - 1;
    std::vector<TTreeNodes::NewChild> children;
    // Children another path made already (a record posted under a node not
    // read yet) are kept; the reading adds the others.
    QHash<QString, qsizetype> at;
    for (TTreeNode* child : node.ChildrenAsTheyLie())
        at.insert(child->Text(), -1);
    const int level = int(path.size());
    for (const QVariantList& prefix : Prefixes(path)) {
        if (companies) {
            for (TableLevels::Row& row : m_levels->Rows(prefix)) {
                const QString caption = CaptionOf(level, row.value);
                const auto found = at.constFind(caption);
                if (found == at.constEnd()) {
                    at.insert(caption, qsizetype(children.size()));
                    children.push_back({caption, std::move(row.key), node.Level() + 2});
                } else if (*found >= 0 && KeyBefore(row.key, children[size_t(*found)].data)) {
                    children[size_t(*found)].data = std::move(row.key);
                }
            }
        } else {
            for (const QVariant& value : m_levels->Values(prefix)) {
                const QString caption = CaptionOf(level, value);
                m_prefixes[TStringList(path) << caption] << (QVariantList(prefix) << value);
                if (!at.contains(caption)) {
                    at.insert(caption, qsizetype(children.size()));
                    children.push_back({caption, QVariant(), node.Level() + 2});
                }
            }
        }
    }
    if (children.empty() && !node.HasChildren()) {
        DropLater(node);
        return;
    }
    if (node.HasChildren()) {
        for (TTreeNodes::NewChild& child : children) {
            TTreeNode* added = m_tree.AddChildObject(&node, child.text, child.data);
            added->SetStateIndex(child.stateIndex);
        }
        m_tree.SortChildren(&node, false);
    } else {
        m_tree.AddSortedChildren(&node, std::move(children));
    }
    if (!companies) {
        for (TTreeNode* child : node.ChildrenAsTheyLie()) {
            if (!child->HasChildren())
                m_tree.SetChildrenUnread(child, true);
        }
    }
}

void OnDemandTree::DropLater(TTreeNode& node)
{
    const QPersistentModelIndex index(m_tree.IndexOf(&node));
    QTimer::singleShot(0, this, [this, index] {
        TTreeNode* gone = m_tree.NodeAt(index);
        while (gone && !gone->HasChildren() && !m_tree.ChildrenUnread(gone)) {
            TTreeNode* up = gone->Parent();
            m_tree.Delete(gone);
            gone = up;
        }
    });
}

void OnDemandTree::Reload()
{
    // What is read now, root first, so that each level is there before
    // the one below it is read again.
    QList<TStringList> read;
    for (TTreeNode* root : m_tree.RootsAsTheyLie()) {
        if (m_tree.ChildrenUnread(root))
            continue;
        read << TStringList{root->Text()};
        for (TTreeNode* city : root->ChildrenAsTheyLie()) {
            if (!m_tree.ChildrenUnread(city) && city->HasChildren())
                read << TStringList{root->Text(), city->Text()};
        }
    }
    {
        TTreeNodes::UpdateScope update(m_tree);
        m_tree.Clear();
        ReadRoots();
        for (const TStringList& path : read) {
            if (TTreeNode* node = NodeOfPath(m_tree, path))
                m_tree.ReadChildren(node);
        }
    }
    m_counts->Start(m_rootValues);
}

void OnDemandTree::ReadAlong(const TStringList& path)
{
    TTreeNode* node = nullptr;
    for (const QString& caption : path) {
        m_tree.ReadChildren(node);
        node = node ? node->FindChild(caption) : m_tree.FindRoot(caption);
        if (!node)
            return;
    }
}

bool OnDemandTree::GoesIntoUnread(const TStringList& path) const
{
    TTreeNode* node = nullptr;
    for (qsizetype i = 0; i + 1 < path.size(); ++i) {
        node = node ? node->FindChild(path[i]) : m_tree.FindRoot(path[i]);
        if (!node)
            return false;  // a new place: made whole by the path routines
        if (m_tree.ChildrenUnread(node))
            return true;
    }
    return false;
}

void OnDemandTree::Moved(const TStringList& from, const TStringList& to)
{
    m_counts->Moved(from, to);
    emit TableChanged();
}

std::optional<TStringList> OnDemandTree::PlaceBefore(const TRecordChange& change) const
{
    if (change.firstSeq <= 0)
        return std::nullopt;
    QList<ChangeLogHistory::Version> versions;
    try {
        versions = m_table.History().OfRecord(change.key);
    } catch (const Exception&) {
        return std::nullopt;  // no history kept, or not readable by this user
    }
    const auto first = std::find_if(versions.cbegin(), versions.cend(),
                                    [&](const ChangeLogHistory::Version& version) { return version.seq == change.firstSeq; });
    if (first == versions.cend())
        return std::nullopt;
    if (first->kind == TRecordChangeKind::Inserted)
        return TStringList();
    if (first->before.isEmpty())
        return std::nullopt;
    // The old values by column name, as the database spells it.
    TRecordChange before;
    const CustomerPath path(m_table);
    before.values.resize(m_table.Fields().size());
    for (const TField* field : path.Fields()) {
        auto value = first->before.constFind(field->FieldName());
        for (auto other = first->before.constBegin(); value == first->before.constEnd() && other != first->before.constEnd();
             ++other) {
            if (other.key().compare(field->FieldName(), Qt::CaseInsensitive) == 0)
                value = other;
        }
        if (value == first->before.constEnd())
            return std::nullopt;
        before.values[field->Index()] = *value;
    }
    return path.Of(before);
}

void OnDemandTree::Recount(const QStringList& countries, bool everywhere)
{
    m_counts->Recount(countries, everywhere);
    emit TableChanged();
}

QString OnDemandTree::Describe(const TTreeNode& node) const
{
    if (node.HasData())
        return {};
    // A level read whole counts its own leaves.
    const bool allRead = [&] {
        if (m_tree.ChildrenUnread(&node))
            return false;
        for (TTreeNode* child : node.ChildrenAsTheyLie()) {
            if (m_tree.ChildrenUnread(child))
                return false;
        }
        return true;
    }();
    if (allRead)
        return Companies(node.DataCount());
    const TStringList path = PathOf(&node);
    const LevelCounts::Figure figure = m_counts->Of(path);
    if (figure.exact)
        return Companies(figure.count);
    qint64 guess = figure.count;
    if (guess < 0) {
        // Nothing counted yet: an even share of what lies above.
        qint64 above = m_estimate;
        int siblings = m_tree.RootCount();
        if (const TTreeNode* parent = node.Parent()) {
            const LevelCounts::Figure up = m_counts->Of(PathOf(parent));
            above = up.count >= 0 ? up.count : m_estimate / std::max(1, m_tree.RootCount());
            siblings = parent->Count();
        }
        guess = above / std::max(1, siblings);
    }
    return AboutCompanies(guess);
}
