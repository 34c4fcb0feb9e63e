#include "app/TreeFollower.h"

#include "app/CustomerPath.h"
#include "app/TreeFunc.h"
#include "app/TreeReload.h"
#include "app/Unit1.h"
#include "platform/application/Exception.h"
#include "platform/controls/Announcer.h"
#include "platform/gui/TApplication.h"
#include "platform/tree/TreeLoader.h"

#include <QKeySequence>
#include <QLabel>
#include <QScopeGuard>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>

namespace {

int g_changeNoticeMs = 8000;

// A reading of the tree the window started by itself that failed (the
// server gone for a moment, a failover) is tried again, at first soon, then
// less often.
constexpr int kFirstRetryMs = 1000;
constexpr int kLongestRetryMs = 8000;

// The message of the exception being handled.
QString CurrentMessage()
{
    try {
        throw;
    } catch (const Exception& error) {
        return error.Message();
    } catch (const std::exception& error) {
        return QString::fromLocal8Bit(error.what());
    } catch (...) {
        return {};
    }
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

void TreeFollower::SetChangeNoticeDuration(int ms)
{
    g_changeNoticeMs = ms;
}

TreeFollower::TreeFollower(TForm1& form)
    : QObject(&form)
    , m_form(form)
{
    TTable* table = m_form.Table1;
    table->SetFollowChanges(true);
    table->OnExternalChanges = [this](TTable*, const TTableChanges& changes) { TableChanged(changes); };
    connect(table, &TDataSet::StateChanged, this, &TreeFollower::EditEnded);

    auto* reload = new QShortcut(QKeySequence(Qt::Key_F5), &m_form);
    reload->setContext(Qt::WindowShortcut);
    connect(reload, &QShortcut::activated, this, [this] {
        try {
            Reload();
        } catch (...) {
            TApplication::HandleCurrentException(&m_form);
        }
    });

    m_changeNotice = new QLabel(&m_form);
    m_changeNotice->setObjectName(QStringLiteral("ChangeNotice"));
    m_changeNotice->setWordWrap(true);
    m_changeNotice->setFrameShape(QFrame::StyledPanel);
    m_changeNotice->setAutoFillBackground(true);
    m_changeNotice->setBackgroundRole(QPalette::ToolTipBase);
    m_changeNotice->setForegroundRole(QPalette::ToolTipText);
    m_changeNotice->setAccessibleName(QStringLiteral("Change notice"));
    // Under the navigator, as wide as the editor column.
    const QRect navigator = m_form.DBNavigator1->geometry();
    m_changeNotice->setGeometry(navigator.left(), navigator.bottom() + 6, std::max(navigator.width(), 240), 34);
    m_changeNotice->hide();
    m_changeNoticeTimer = new QTimer(this);
    m_changeNoticeTimer->setSingleShot(true);
    connect(m_changeNoticeTimer, &QTimer::timeout, m_changeNotice, &QLabel::hide);
    m_retryTimer = new QTimer(this);
    m_retryTimer->setObjectName(QStringLiteral("ReloadRetryTimer"));
    m_retryTimer->setSingleShot(true);
    connect(m_retryTimer, &QTimer::timeout, this, [this] { ReloadInBackground(); });
}

TreeFollower::~TreeFollower() = default;

void TreeFollower::TableChanged(const TTableChanges& changes)
{
    if (m_form.IsBuilding() || IsReloading()) {
        // Applied once the tree is complete: they may concern records read
        // before they happened.
        m_changesMeanwhile << changes.records;
        m_reloadAgain = m_reloadAgain || changes.wholeTable;
        return;
    }
    QList<TRecordChange> records = std::move(m_changesMeanwhile);
    m_changesMeanwhile.clear();
    records << changes.records;
    if (changes.wholeTable || m_reloadAgain) {
        m_reloadAgain = false;
        ReloadInBackground();
        return;
    }
    if (records.isEmpty())
        return;
    try {
        ApplyRecordChanges(records);
    } catch (...) {
        // A record that could not be read now (the server gone for a
        // moment): the whole tree is read again once it can be.
        RetryLater(CurrentMessage());
    }
}

void TreeFollower::Reload()
{
    StartReload(true);
}

void TreeFollower::ReloadInBackground()
{
    try {
        StartReload(false);
    } catch (...) {
        RetryLater(CurrentMessage());
    }
}

void TreeFollower::StartReload(bool asked)
{
    if (m_form.IsBuilding())
        return;  // the tree is being read already
    if (IsReloading()) {
        m_reloadAgain = true;
        return;
    }
    m_retryTimer->stop();
    SlicedTreeRead::Steps steps;
    steps.finished = [this] { FinishReload(); };
    steps.failed = [this, asked] {
        // The tree stays as it was. What the user asked for is told in the
        // error box; what the window did by itself is tried again, and only
        // said under the navigator: no box comes up unasked.
        m_reload.reset();
        if (asked)
            TApplication::HandleCurrentException(&m_form);
        else
            RetryLater(CurrentMessage());
        emit Reloaded();
    };
    std::unique_ptr<TreeReload> reload;
    {
        m_startingReload = true;
        const auto started = qScopeGuard([this] { m_startingReload = false; });
        reload = std::make_unique<TreeReload>(*m_form.Table1, std::move(steps), this);
    }
    m_reload = std::move(reload);
    m_reload->Run();
}

void TreeFollower::RetryLater(const QString& why)
{
    m_retryMs = m_retryMs == 0 ? kFirstRetryMs : std::min(m_retryMs * 2, kLongestRetryMs);
    ShowChangeNotice(tr("Other users' changes could not be read (%1); trying again in %n second(s).", nullptr,
                        std::max(1, m_retryMs / 1000))
                         .arg(why));
    m_retryNoticeShown = true;
    m_retryTimer->start(m_retryMs);
}

void TreeFollower::TreeBuilt()
{
    ApplyMeanwhileLater();
}

// What other users changed while the tree was read.
void TreeFollower::ApplyMeanwhileLater()
{
    if (m_reloadAgain || !m_changesMeanwhile.isEmpty())
        QTimer::singleShot(0, this, [this] { TableChanged({}); });
}

void TreeFollower::ShowChangeNotice(const QString& text)
{
    m_changeNotice->setText(text);
    m_changeNotice->show();
    m_changeNotice->raise();
    // A label that shows is not spoken by itself.
    Announcer::Say(m_changeNotice, text);
    m_changeNoticeTimer->start(g_changeNoticeMs);
}


void TreeFollower::ApplyRecordChanges(const QList<TRecordChange>& records)
{
    TTreeNodes& items = *m_form.TreeView1->Items();
    const CustomerPath customerPath(*m_form.Table1);

    const TreeViewState before = SaveViewState();
    // The record being edited keeps its key while the edit lasts.
    const QVariant edited = m_form.Table1->State() == TDataSetState::dsEdit ? m_form.Table1->GetBookmark() : QVariant();
    bool selectedTouched = false;
    const TRecordChange* editedChange = nullptr;
    {
        QuietSelection quiet(m_form.TreeView1);
        TTreeNodes::UpdateScope update(items);
        for (const TRecordChange& change : records) {
            TTreeNode* leaf = items.FindData(change.key);
            const bool exists = change.kind != TRecordChangeKind::Deleted;
            TStringList path;
            if (exists)
                path = customerPath.Of(change);
            if (edited.isValid() && change.key == edited)
                editedChange = &change;
            if (before.selectedKey.isValid() && change.key == before.selectedKey)
                selectedTouched = true;
            // Already shown as it is now: the window's own post, or a change
            // that left the record's place alone.
            if (leaf ? exists && PathOf(leaf) == path : !exists)
                continue;
            if (leaf)
                RemoveTreePath(m_form.TreeView1, PathOf(leaf), 0);
            if (exists) {
                const int roots = items.RootCount();
                AddTreePath(m_form.TreeView1, path, change.key, true);
                // A country another user brought stands in its sorted place
                // (the path routines leave a new root last).
                if (items.RootCount() != roots)
                    items.AlphaSort(false);
            }
        }
    }
    RestoreViewState(before);
    ShowRecordOf(before.selectedKey, selectedTouched);

    if (editedChange && !SavedAfterAll())
        TellEditedRecordChanged(editedChange->kind == TRecordChangeKind::Deleted);
}

// The change seen may be the user's own post whose answer was lost with the
// connection: then it is the post's end, not another user's change.
bool TreeFollower::SavedAfterAll()
{
    if (!m_form.Table1->PostIfSavedMeanwhile())
        return false;
    ShowChangeNotice(tr("Your changes were saved (the server had them when the connection was lost)."));
    return true;
}

void TreeFollower::TellEditedRecordChanged(bool gone)
{
    m_editedRecordGone = gone;
    ShowChangeNotice(gone ? tr("Another user deleted this record. Your changes cannot be posted; Cancel ends the edit.")
                          : tr("Another user changed this record. Your changes cannot be posted; Cancel shows "
                               "their version."));
}

// After the nodes changed: the selection is back on its record's leaf (or,
// for a country or city, on the same path), with the table and editor to
// match.
void TreeFollower::ShowRecordOf(const QVariant& key, bool touched)
{
    TTreeNodes& items = *m_form.TreeView1->Items();
    if (!key.isValid())
        return;
    TTreeNode* leaf = items.FindData(key);
    const bool browsing = m_form.Table1->State() == TDataSetState::dsBrowse;
    if (!leaf) {
        // The record is gone: nothing selected and, unless it is being
        // edited, the editor off as for a country.
        {
            QuietSelection quiet(m_form.TreeView1);
            m_form.TreeView1->SetSelected(nullptr);
        }
        m_form.m_shownRecord = QPersistentModelIndex();
        if (browsing)
            m_form.DataSource1->SetEnabled(false);
        return;
    }
    m_form.m_shownRecord = QPersistentModelIndex(items.IndexOf(leaf));
    if (!browsing) {
        // The edit goes on untouched; the tree shows where the record now is.
        QuietSelection quiet(m_form.TreeView1);
        m_form.TreeView1->SetSelected(leaf);
        return;
    }
    if (m_form.TreeView1->Selected() != leaf) {
        {
            QuietSelection quiet(m_form.TreeView1);
            m_form.TreeView1->SetSelected(leaf);
        }
        touched = true;
    }
    if (touched && m_form.DataSource1->Enabled() && m_form.Table1->GetBookmark() == key)
        m_form.Table1->GotoBookmark(key);  // the editor shows the new values
}

TreeViewState TreeFollower::SaveViewState() const
{
    TreeViewState state;
    if (TTreeNode* selected = m_form.TreeView1->Selected()) {
        if (selected->HasData())
            state.selectedKey = selected->Data();
        state.selectedPath = PathOf(selected);
    }
    // Countries and cities; leaves have nothing to expand.
    const TTreeNodes& items = *m_form.TreeView1->Items();
    for (TTreeNode* root = items.GetFirstNode(); root; root = root->GetNextSibling()) {
        if (!m_form.TreeView1->isExpanded(items.IndexOf(root)))
            continue;
        state.expanded << TStringList{root->Text()};
        for (TTreeNode* child = root->GetFirstChild(); child; child = child->GetNextSibling()) {
            if (child->HasChildren() && m_form.TreeView1->isExpanded(items.IndexOf(child)))
                state.expanded << TStringList{root->Text(), child->Text()};
        }
    }
    state.verticalScroll = m_form.TreeView1->verticalScrollBar()->value();
    state.horizontalScroll = m_form.TreeView1->horizontalScrollBar()->value();
    return state;
}

void TreeFollower::RestoreViewState(const TreeViewState& state)
{
    TTreeNodes& items = *m_form.TreeView1->Items();
    for (const TStringList& path : state.expanded) {
        if (TTreeNode* node = NodeOfPath(items, path))
            m_form.TreeView1->expand(items.IndexOf(node));
    }
    if (!state.selectedKey.isValid() && !state.selectedPath.isEmpty() && !m_form.TreeView1->Selected()) {
        QuietSelection quiet(m_form.TreeView1);
        m_form.TreeView1->SetSelected(NodeOfPath(items, state.selectedPath));
    }
    m_form.TreeView1->doItemsLayout();
    m_form.TreeView1->verticalScrollBar()->setValue(state.verticalScroll);
    m_form.TreeView1->horizontalScrollBar()->setValue(state.horizontalScroll);
}

void TreeFollower::FinishReload()
{
    const std::unique_ptr<TreeReload> reload = std::move(m_reload);
    m_retryMs = 0;
    if (std::exchange(m_retryNoticeShown, false))
        m_changeNotice->hide();
    // The view as it is now: the user may have chosen another record, or
    // opened a country, while the tree was read.
    const TreeViewState state = SaveViewState();
    {
        QuietSelection quiet(m_form.TreeView1);
        TTreeNodes::UpdateScope update(*m_form.TreeView1->Items());
        reload->Loader().Build(*m_form.TreeView1->Items());
    }
    m_form.m_shownRecord = QPersistentModelIndex();
    RestoreViewState(state);
    // A record that kept its leaf is selected again; the leaf is new.
    ShowRecordOf(state.selectedKey, true);
    if (!state.selectedKey.isValid() && !m_form.TreeView1->Selected() && m_form.Table1->State() == TDataSetState::dsBrowse
        && !m_form.Table1->IsEmpty())
        m_form.DataSource1->SetEnabled(false);
    // A whole-table reading says nothing of which records changed: the
    // record being edited is asked for, so that the user learns of another
    // user's change now, not at the refused post.
    if (const std::optional<TRecordChangeKind> change = m_form.Table1->EditedRecordChange(); change && !SavedAfterAll())
        TellEditedRecordChanged(*change == TRecordChangeKind::Deleted);
    emit Reloaded();
    ApplyMeanwhileLater();
}

// An edit of a record another user deleted has ended: the record is gone,
// and the editor goes off as when it was deleted while browsed.
void TreeFollower::EditEnded()
{
    if (!m_editedRecordGone || m_form.Table1->State() != TDataSetState::dsBrowse)
        return;
    m_editedRecordGone = false;
    const TBookmark current = m_form.Table1->GetBookmark();
    if (!current.isValid() || !m_form.TreeView1->Items()->FindData(current)) {
        QuietSelection quiet(m_form.TreeView1);
        m_form.TreeView1->SetSelected(nullptr);
        m_form.DataSource1->SetEnabled(false);
    }
}
