#include "app/RecordLeafSync.h"

#include "app/CustomerPath.h"
#include "app/NoticeLabel.h"
#include "app/OnDemandTree.h"
#include "app/TreeFunc.h"
#include "app/TreeViewState.h"
#include "platform/application/Exception.h"
#include "platform/data/TDataSource.h"
#include "platform/data/TTable.h"
#include "platform/treeview/TTreeView.h"
#include "platform/tree/TreeLoader.h"

namespace {

// Records of one round whose old place is asked of the change log: beyond
// that, counting again costs less than asking.
constexpr int kMostPlacesAsked = 64;

// Whether removing leaf's path (RemoveTreePath, from level 0) deletes node:
// the leaf itself, or an ancestor the removal leaves without children.
bool RemovalTakes(const TTreeNode* leaf, const TTreeNode* node)
{
    for (const TTreeNode* going = leaf; going && node; going = going->Parent()) {
        if (going == node)
            return true;
        const TTreeNode* up = going->Parent();
        if (!up || up->Count() > 1)
            return false;
    }
    return false;
}

} // namespace

RecordLeafSync::RecordLeafSync(TTreeView& tree, TTable& table, TDataSource& source, NoticeLabel& notice,
                               QObject* parent)
    : QObject(parent)
    , m_tree(tree)
    , m_table(table)
    , m_source(source)
    , m_notice(notice)
{
    connect(&m_table, &TDataSet::StateChanged, this, &RecordLeafSync::EditEnded);
}

std::optional<TStringList> RecordLeafSync::ShownPath() const
{
    TTreeNode* leaf = m_tree.Selected();
    if (!leaf || !leaf->HasData() || leaf->Data() != m_table.GetBookmark())
        return std::nullopt;
    return PathOf(leaf);
}

void RecordLeafSync::GoToRecordOf(TTreeNode* node)
{
    // Going to the record may delete node (the posted record's old leaf):
    // from here on it is known only through chosen.
    const QPersistentModelIndex chosen(m_tree.Items()->IndexOf(node));
    const TBookmark bookmark = node->Data();
    try {
        m_table.GotoBookmark(bookmark);
    } catch (...) {
        // The chosen leaf was the edited record's own old leaf, and the post
        // replaced it (with a new key, its bookmark finds nothing): the new
        // leaf is selected and the table is on that record. Nothing failed.
        if (!chosen.isValid() && m_table.State() == TDataSetState::dsBrowse)
            return;
        // A refused post keeps the table on the record being edited: the
        // selection goes back to it, so that nothing the user does next (a
        // delete above all) is aimed at the company the tree would show.
        ReturnToShownRecord();
        throw;
    }
    TTreeNode* chosenNode = m_tree.Items()->NodeAt(chosen);
    if (!chosenNode)
        return;  // replaced by the post, whose new leaf is the selection
    // The post selected its record's new leaf; the table is on the chosen
    // record now, and the chosen leaf shows it again.
    m_tree.SetSelected(chosenNode, false);
    m_shownRecord = chosen;
}

void RecordLeafSync::ReturnToShownRecord()
{
    TTreeNode* shown = m_shownRecord.isValid() ? m_tree.Items()->NodeAt(m_shownRecord) : nullptr;
    if (shown == m_tree.Selected())
        return;
    m_tree.SetSelected(shown, false);
    // The editor follows the selection as for any choice: with no record to
    // go back to (it was deleted) it goes off.
    try {
        m_source.SetEnabled(shown ? shown->HasData() : m_table.IsEmpty());
    } catch (...) {
        // What was typed is refused again: the editor stays on, and the error
        // being reported already says why.
    }
}

void RecordLeafSync::Select(TTreeNode* leaf)
{
    if (!leaf || leaf == m_tree.Selected() || leaf->Data() != m_table.GetBookmark()) {
        m_tree.SetSelected(leaf);
        return;
    }
    m_tree.SetSelected(leaf, false);
    m_source.SetEnabled(true);
    m_shownRecord = QPersistentModelIndex(m_tree.Items()->IndexOf(leaf));
}

void RecordLeafSync::ShowCurrentRecord()
{
    TTreeNode* leaf = m_tree.Items()->FindData(m_table.GetBookmark());
    if (leaf && leaf != m_tree.Selected())
        Select(leaf);
}

void RecordLeafSync::ApplyRecordChanges(const QList<TRecordChange>& records)
{
    TTreeNodes& items = *m_tree.Items();
    const CustomerPath customerPath(m_table);

    const TreeViewState before = TreeViewState::Of(m_tree);
    // The record being edited keeps its key while the edit lasts.
    const QVariant edited = m_table.State() == TDataSetState::dsEdit ? m_table.GetBookmark() : QVariant();
    bool selectedTouched = false;
    const TRecordChange* editedChange = nullptr;
    // On demand, a record under a level not read yet is not in the tree: it
    // changes only the counts. Where its old place is not in the tree
    // either, the change log's old values tell it; where they cannot (no
    // history kept, pruned), or for more records than are worth asking
    // about one by one, the counts are made again.
    bool recountEverywhere = false;
    int placesAsked = 0;
    {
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
            if (m_onDemand && !leaf && change.kind != TRecordChangeKind::Inserted && !recountEverywhere) {
                const std::optional<TStringList> from =
                    ++placesAsked <= kMostPlacesAsked ? m_onDemand->PlaceBefore(change) : std::nullopt;
                const TStringList to = exists ? path : TStringList();
                if (!from)
                    recountEverywhere = true;
                else if (*from != to)
                    m_onDemand->Moved(*from, to);
            }
            // Already shown as it is now: the window's own post, or a change
            // that left the record's place alone.
            if (leaf ? exists && PathOf(leaf) == path : !exists)
                continue;
            if (m_onDemand && (leaf || change.kind == TRecordChangeKind::Inserted))
                m_onDemand->Moved(leaf ? PathOf(leaf) : TStringList(), exists ? path : TStringList());
            if (leaf) {
                // The selection goes with the leaf without a word: it is
                // selected again below, and the table stays where it is.
                if (RemovalTakes(leaf, m_tree.Selected()))
                    m_tree.SetSelected(nullptr, false);
                RemoveTreePath(items, PathOf(leaf), 0);
            }
            // A new country goes to its sorted place among the roots. A
            // record going into a level not read yet is found there when it
            // is read; the record on show is followed, its level read.
            const bool onShow = change.key == before.selectedKey || (edited.isValid() && change.key == edited);
            if (exists && (onShow || !(m_onDemand && m_onDemand->GoesIntoUnread(path))))
                AddTreePath(items, path, change.key, true);
        }
    }
    if (m_onDemand && recountEverywhere)
        m_onDemand->Recount({}, true);
    before.RestoreTo(m_tree);
    ShowRecordOf(before.selectedKey, selectedTouched);

    if (editedChange && !SavedAfterAll())
        TellEditedRecordChanged(editedChange->kind == TRecordChangeKind::Deleted);
}

void RecordLeafSync::ReplaceTree(TreeLoader& loader)
{
    // The view as it is now: the user may have chosen another record, or
    // opened a country, while the tree was read.
    const TreeViewState state = TreeViewState::Of(m_tree);
    m_tree.SetSelected(nullptr, false);
    {
        TTreeNodes::UpdateScope update(*m_tree.Items());
        loader.Build(*m_tree.Items());
    }
    m_shownRecord = QPersistentModelIndex();
    state.RestoreTo(m_tree);
    // A record that kept its leaf is selected again; the leaf is new.
    ShowRecordOf(state.selectedKey, true);
    if (!state.selectedKey.isValid() && !m_tree.Selected() && m_table.State() == TDataSetState::dsBrowse
        && !m_table.IsEmpty())
        m_source.SetEnabled(false);
    // A whole-table reading says nothing of which records changed: the
    // record being edited is asked for, so that the user learns of another
    // user's change now, not at the refused post.
    if (const std::optional<TRecordChangeKind> change = m_table.EditedRecordChange(); change && !SavedAfterAll())
        TellEditedRecordChanged(*change == TRecordChangeKind::Deleted);
}

void RecordLeafSync::ReplaceLevels(OnDemandTree& onDemand)
{
    const TreeViewState state = TreeViewState::Of(m_tree);
    m_tree.SetSelected(nullptr, false);
    try {
        onDemand.Reload();
    } catch (...) {
        state.RestoreTo(m_tree);
        ShowRecordOf(state.selectedKey, false);
        throw;
    }
    m_shownRecord = QPersistentModelIndex();
    state.RestoreTo(m_tree);
    // The record on show may have moved to a level not read: it is read
    // where the record is now.
    if (state.selectedKey.isValid() && !m_tree.Items()->FindData(state.selectedKey)
        && m_table.State() == TDataSetState::dsBrowse) {
        try {
            m_table.GotoBookmark(state.selectedKey);
            onDemand.ReadAlong(CustomerPath(m_table).Current());
        } catch (const Exception&) {
            // Gone, or out of reach: shown as gone.
        }
    }
    ShowRecordOf(state.selectedKey, true);
    if (!state.selectedKey.isValid() && !m_tree.Selected() && m_table.State() == TDataSetState::dsBrowse
        && !m_table.IsEmpty())
        m_source.SetEnabled(false);
    if (const std::optional<TRecordChangeKind> change = m_table.EditedRecordChange(); change && !SavedAfterAll())
        TellEditedRecordChanged(*change == TRecordChangeKind::Deleted);
}

// After the nodes changed: the selection is back on its record's leaf (or,
// for a country or city, on the same path), with the table and editor to
// match.
void RecordLeafSync::ShowRecordOf(const QVariant& key, bool touched)
{
    if (!key.isValid())
        return;
    TTreeNode* leaf = m_tree.Items()->FindData(key);
    const bool browsing = m_table.State() == TDataSetState::dsBrowse;
    if (!leaf) {
        // The record is gone: nothing selected and, unless it is being
        // edited, the editor off as for a country.
        m_tree.SetSelected(nullptr, false);
        m_shownRecord = QPersistentModelIndex();
        if (browsing)
            m_source.SetEnabled(false);
        return;
    }
    m_shownRecord = QPersistentModelIndex(m_tree.Items()->IndexOf(leaf));
    if (!browsing) {
        // The edit goes on untouched; the tree shows where the record now is.
        m_tree.SetSelected(leaf, false);
        return;
    }
    if (m_tree.Selected() != leaf) {
        m_tree.SetSelected(leaf, false);
        touched = true;
    }
    if (touched && m_source.Enabled() && m_table.GetBookmark() == key)
        m_table.GotoBookmark(key);  // the editor shows the new values
}

// The change seen may be the user's own post whose answer was lost with the
// connection: then it is the post's end, not another user's change.
bool RecordLeafSync::SavedAfterAll()
{
    if (!m_table.PostIfSavedMeanwhile())
        return false;
    m_notice.Show(tr("Your changes were saved (the server had them when the connection was lost)."));
    return true;
}

void RecordLeafSync::TellEditedRecordChanged(bool gone)
{
    m_editedRecordGone = gone;
    m_notice.Show(gone ? tr("Another user deleted this record. Your changes cannot be posted; Cancel ends the edit.")
                       : tr("Another user changed this record. Your changes cannot be posted; Cancel shows "
                            "their version."));
}

// An edit of a record another user deleted has ended: the record is gone,
// and the editor goes off as when it was deleted while browsed.
void RecordLeafSync::EditEnded()
{
    if (!m_editedRecordGone || m_table.State() != TDataSetState::dsBrowse)
        return;
    m_editedRecordGone = false;
    const TBookmark current = m_table.GetBookmark();
    if (!current.isValid() || !m_tree.Items()->FindData(current)) {
        m_tree.SetSelected(nullptr, false);
        m_source.SetEnabled(false);
    }
}
