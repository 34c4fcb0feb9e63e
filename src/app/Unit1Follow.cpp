// TForm1 following other users' changes: applying the records they changed,
// reloading the whole tree (F5), and the notice under the navigator.
#include "app/Unit1.h"

#include "app/TreeFunc.h"
#include "app/TreeReload.h"
#include "platform/application/TApplication.h"
#include "platform/data/TTableChanges.h"

#include <QKeySequence>
#include <QLabel>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>

namespace {

int g_changeNoticeMs = 8000;

// How long one turn of a reload may hold the window.
constexpr int kReloadSliceMs = 40;

TStringList PathOf(const TTreeNode* node)
{
    TStringList path;
    for (; node; node = node->Parent())
        path.prepend(node->Text());
    return path;
}

TTreeNode* NodeOfPath(TTreeNodes& tree, const TStringList& path)
{
    TTreeNode* node = nullptr;
    for (const QString& caption : path) {
        node = FindChildByText(tree, node, caption);
        if (!node)
            return nullptr;
    }
    return node;
}

// The tree's OnChange is held back while other users' changes reshape the
// tree: the table must not move (nor post what is being typed) on its own.
class QuietSelection {
public:
    explicit QuietSelection(TTreeView* tree)
        : m_tree(tree)
        , m_onChange(std::move(tree->OnChange))
    {
        tree->OnChange = nullptr;
    }
    ~QuietSelection() { m_tree->OnChange = std::move(m_onChange); }
    QuietSelection(const QuietSelection&) = delete;
    QuietSelection& operator=(const QuietSelection&) = delete;

private:
    TTreeView* m_tree;
    TTVChangedEvent m_onChange;
};

} // namespace

void TForm1::SetChangeNoticeDuration(int ms)
{
    g_changeNoticeMs = ms;
}

void TForm1::SetUpFollowing()
{
    Table1->SetFollowChanges(true);
    Table1->OnExternalChanges = [this](TTable* table, const TTableChanges& changes) {
        Table1ExternalChanges(table, changes);
    };
    connect(Table1, &TDataSet::StateChanged, this, &TForm1::EditEnded);

    auto* reload = new QShortcut(QKeySequence(Qt::Key_F5), this);
    reload->setContext(Qt::WindowShortcut);
    connect(reload, &QShortcut::activated, this, [this] {
        try {
            ReloadTree();
        } catch (...) {
            TApplication::HandleCurrentException(this);
        }
    });

    m_changeNotice = new QLabel(this);
    m_changeNotice->setObjectName(QStringLiteral("ChangeNotice"));
    m_changeNotice->setWordWrap(true);
    m_changeNotice->setFrameShape(QFrame::StyledPanel);
    m_changeNotice->setAutoFillBackground(true);
    m_changeNotice->setBackgroundRole(QPalette::ToolTipBase);
    m_changeNotice->setForegroundRole(QPalette::ToolTipText);
    m_changeNotice->setAccessibleName(QStringLiteral("Change notice"));
    // Under the navigator, as wide as the editor column.
    const QRect navigator = DBNavigator1->geometry();
    m_changeNotice->setGeometry(navigator.left(), navigator.bottom() + 6, std::max(navigator.width(), 240), 34);
    m_changeNotice->hide();
    m_changeNoticeTimer = new QTimer(this);
    m_changeNoticeTimer->setSingleShot(true);
    connect(m_changeNoticeTimer, &QTimer::timeout, m_changeNotice, &QLabel::hide);
}

void TForm1::ShowChangeNotice(const QString& text)
{
    m_changeNotice->setText(text);
    m_changeNotice->show();
    m_changeNotice->raise();
    m_changeNoticeTimer->start(g_changeNoticeMs);
}

void TForm1::Table1ExternalChanges(TTable*, const TTableChanges& Changes)
{
    if (IsBuilding() || IsReloading()) {
        // Applied once the tree is complete: they may concern records read
        // before they happened.
        m_changesMeanwhile << Changes.records;
        m_reloadAgain = m_reloadAgain || Changes.wholeTable;
        return;
    }
    QList<TRecordChange> records = std::move(m_changesMeanwhile);
    m_changesMeanwhile.clear();
    records << Changes.records;
    if (Changes.wholeTable || m_reloadAgain) {
        m_reloadAgain = false;
        ReloadTree();
        return;
    }
    if (!records.isEmpty())
        ApplyRecordChanges(records);
}

void TForm1::ApplyRecordChanges(const QList<TRecordChange>& records)
{
    TTreeNodes& items = *TreeView1->Items();
    const TField* country = Table1->FieldByName(QStringLiteral("Country"));
    const TField* city = Table1->FieldByName(QStringLiteral("city"));
    const TField* company = Table1->FieldByName(QStringLiteral("Company"));
    auto text = [](const TField* field, const TRecordChange& change) {
        return field->ToText(field->FromStorage(change.values.value(field->Index())));
    };

    const TreeViewState before = SaveViewState();
    // The record being edited keeps its key while the edit lasts.
    const QVariant edited = Table1->State() == TDataSetState::dsEdit ? Table1->GetBookmark() : QVariant();
    bool selectedTouched = false;
    const TRecordChange* editedChange = nullptr;
    {
        QuietSelection quiet(TreeView1);
        TTreeNodes::UpdateScope update(items);
        for (const TRecordChange& change : records) {
            TTreeNode* leaf = items.FindData(change.key);
            const bool exists = change.kind != TRecordChangeKind::Deleted;
            TStringList path;
            if (exists)
                path = TStringList{text(country, change), text(city, change), text(company, change)};
            if (edited.isValid() && change.key == edited)
                editedChange = &change;
            if (before.selectedKey.isValid() && change.key == before.selectedKey)
                selectedTouched = true;
            // Already shown as it is now: the window's own post, or a change
            // that left the record's place alone.
            if (leaf ? exists && PathOf(leaf) == path : !exists)
                continue;
            if (leaf)
                RemoveTreePath(TreeView1, PathOf(leaf), 0);
            if (exists) {
                const int roots = items.RootCount();
                AddTreePath(TreeView1, path, change.key, true);
                // A country another user brought stands in its sorted place
                // (the path routines leave a new root last).
                if (items.RootCount() != roots)
                    items.AlphaSort(false);
            }
        }
    }
    RestoreViewState(before);
    ShowRecordOf(before.selectedKey, selectedTouched);

    if (editedChange)
        TellEditedRecordChanged(editedChange->kind == TRecordChangeKind::Deleted);
}

void TForm1::TellEditedRecordChanged(bool gone)
{
    m_editedRecordGone = gone;
    ShowChangeNotice(gone ? tr("Another user deleted this record. Your changes cannot be posted; Cancel ends the edit.")
                          : tr("Another user changed this record. Your changes cannot be posted; Cancel shows "
                               "their version."));
}

// After the nodes changed: the selection is back on its record's leaf (or,
// for a country or city, on the same path), with the table and editor to
// match.
void TForm1::ShowRecordOf(const QVariant& key, bool touched)
{
    TTreeNodes& items = *TreeView1->Items();
    if (!key.isValid())
        return;
    TTreeNode* leaf = items.FindData(key);
    const bool browsing = Table1->State() == TDataSetState::dsBrowse;
    if (!leaf) {
        // The record is gone: nothing selected and, unless it is being
        // edited, the editor off as for a country.
        {
            QuietSelection quiet(TreeView1);
            TreeView1->SetSelected(nullptr);
        }
        m_shownRecord = QPersistentModelIndex();
        if (browsing)
            DataSource1->SetEnabled(false);
        return;
    }
    m_shownRecord = QPersistentModelIndex(items.IndexOf(leaf));
    if (!browsing) {
        // The edit goes on untouched; the tree shows where the record now is.
        QuietSelection quiet(TreeView1);
        TreeView1->SetSelected(leaf);
        return;
    }
    if (TreeView1->Selected() != leaf) {
        {
            QuietSelection quiet(TreeView1);
            TreeView1->SetSelected(leaf);
        }
        touched = true;
    }
    if (touched && DataSource1->Enabled() && Table1->GetBookmark() == key)
        Table1->GotoBookmark(key);  // the editor shows the new values
}

TreeViewState TForm1::SaveViewState() const
{
    TreeViewState state;
    if (TTreeNode* selected = TreeView1->Selected()) {
        if (selected->HasData())
            state.selectedKey = selected->Data();
        state.selectedPath = PathOf(selected);
    }
    // Countries and cities; leaves have nothing to expand.
    const TTreeNodes& items = *TreeView1->Items();
    for (TTreeNode* root = items.GetFirstNode(); root; root = root->GetNextSibling()) {
        if (!TreeView1->isExpanded(items.IndexOf(root)))
            continue;
        state.expanded << TStringList{root->Text()};
        for (TTreeNode* child = root->GetFirstChild(); child; child = child->GetNextSibling()) {
            if (child->HasChildren() && TreeView1->isExpanded(items.IndexOf(child)))
                state.expanded << TStringList{root->Text(), child->Text()};
        }
    }
    state.verticalScroll = TreeView1->verticalScrollBar()->value();
    state.horizontalScroll = TreeView1->horizontalScrollBar()->value();
    return state;
}

void TForm1::RestoreViewState(const TreeViewState& state)
{
    TTreeNodes& items = *TreeView1->Items();
    for (const TStringList& path : state.expanded) {
        if (TTreeNode* node = NodeOfPath(items, path))
            TreeView1->expand(items.IndexOf(node));
    }
    if (!state.selectedKey.isValid() && !state.selectedPath.isEmpty() && !TreeView1->Selected()) {
        QuietSelection quiet(TreeView1);
        TreeView1->SetSelected(NodeOfPath(items, state.selectedPath));
    }
    TreeView1->doItemsLayout();
    TreeView1->verticalScrollBar()->setValue(state.verticalScroll);
    TreeView1->horizontalScrollBar()->setValue(state.horizontalScroll);
}

void TForm1::ReloadTree()
{
    if (IsBuilding())
        return;  // the tree is being read already
    if (IsReloading()) {
        m_reloadAgain = true;
        return;
    }
    m_reload = std::make_unique<TreeReload>(*Table1, SaveViewState());
    ContinueReload();
}

void TForm1::ContinueReload()
{
    if (!m_reload)
        return;
    try {
        if (!m_reload->ReadRecords(kReloadSliceMs)) {
            QTimer::singleShot(0, this, &TForm1::ContinueReload);
            return;
        }
        m_reload->Builder().StartSort();
        if (!m_reload->Builder().SortDone()) {
            QTimer::singleShot(kReloadSliceMs / 2, this, &TForm1::ContinueReload);
            return;
        }
        FinishReload();
    } catch (...) {
        // The tree stays as it was.
        m_reload.reset();
        TApplication::HandleCurrentException(this);
        emit TreeReloaded();
    }
}

void TForm1::FinishReload()
{
    const std::unique_ptr<TreeReload> reload = std::move(m_reload);
    const TreeViewState& state = reload->State();
    {
        QuietSelection quiet(TreeView1);
        TTreeNodes::UpdateScope update(*TreeView1->Items());
        reload->Builder().Build(*TreeView1->Items());
    }
    m_shownRecord = QPersistentModelIndex();
    RestoreViewState(state);
    // A record that kept its leaf is selected again; the leaf is new.
    ShowRecordOf(state.selectedKey, true);
    if (!state.selectedKey.isValid() && !TreeView1->Selected() && Table1->State() == TDataSetState::dsBrowse
        && !Table1->IsEmpty())
        DataSource1->SetEnabled(false);
    // A whole-table reading says nothing of which records changed: the
    // record being edited is asked for, so that the user learns of another
    // user's change now, not at the refused post.
    if (const std::optional<TRecordChangeKind> change = Table1->EditedRecordChange())
        TellEditedRecordChanged(*change == TRecordChangeKind::Deleted);
    emit TreeReloaded();
    if (m_reloadAgain || !m_changesMeanwhile.isEmpty())
        QTimer::singleShot(0, this, [this] { Table1ExternalChanges(Table1, {}); });
}

// An edit of a record another user deleted has ended: the record is gone,
// and the editor goes off as when it was deleted while browsed.
void TForm1::EditEnded()
{
    if (!m_editedRecordGone || Table1->State() != TDataSetState::dsBrowse)
        return;
    m_editedRecordGone = false;
    const TBookmark current = Table1->GetBookmark();
    if (!current.isValid() || !TreeView1->Items()->FindData(current)) {
        QuietSelection quiet(TreeView1);
        TreeView1->SetSelected(nullptr);
        DataSource1->SetEnabled(false);
    }
}
