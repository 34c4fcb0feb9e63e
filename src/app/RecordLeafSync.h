#pragma once

#include "platform/application/TStringList.h"
#include "platform/data/TTableChanges.h"

#include <QObject>
#include <QPersistentModelIndex>
#include <QVariant>
#include <optional>

class NoticeLabel;
class OnDemandTree;
class TDataSource;
class TTreeNodes;
class TTable;
class TTreeNode;
class TTreeView;
class TreeLoader;

// Keeps the tree's selection and the table's current record in step: the
// company whose record the editor shows, going to the record of the leaf
// the user chose (and back to the one on show when the table cannot leave
// it), the leaf a post selects, and the tree reshaped by other users'
// changes or read again while the user keeps their selection, expanded
// nodes, scroll position and the record being edited. The notice under the
// navigator tells the user when that record was changed by someone else.
//
// Whatever the window selects for a record the table is on already, it
// selects without the tree's OnChange: the table is not sent to the record
// it is on, and what other users changed never moves the table (nor posts
// what is being typed).
class RecordLeafSync : public QObject {
    Q_OBJECT
public:
    RecordLeafSync(TTreeView& tree, TTable& table, TDataSource& source, NoticeLabel& notice,
                   QObject* parent = nullptr);

    // The path of the record on show as its leaf names it: the selected
    // leaf's, when it carries the table's current record. Another user may
    // have changed the record since its leaf was made; the record read now
    // would then name a path the tree does not have.
    std::optional<TStringList> ShownPath() const;

    // The user chose node, a company, with the editor on: the table goes to
    // its record. Going there may post the record being edited, which
    // selects that record's new leaf; the chosen company is then selected
    // again, so that tree and editor agree. A refused post (or a record that
    // cannot be read) raises, with the selection back on the record the
    // table stayed on.
    void GoToRecordOf(TTreeNode* node);
    // The table stayed on its record: its leaf is selected again (none when
    // it is gone), and the editor follows the selection.
    void ReturnToShownRecord();

    // The leaf a post made or found for the table's current record. Its own
    // leaf is shown without going to the record again; a leaf that carries
    // another record (an equal path) takes the table there, as a click would.
    void Select(TTreeNode* leaf);
    // The table went to a record by itself (an undo step, a version
    // restored): its leaf is selected as when the user chooses it, and the
    // table is not sent there again.
    void ShowCurrentRecord();

    // Other users' inserts, changes and deletes, applied with the path
    // routines the window's own handlers use: a record's leaf out where it
    // was shown, its new path in.
    void ApplyRecordChanges(const QList<TRecordChange>& records);
    // The whole tree read again: loader makes the new tree.
    void ReplaceTree(TreeLoader& loader);
    // The whole table read again and compared with the tree: what differs
    // is applied as other users' changes are, and the window then ends as
    // after ReplaceTree.
    void ApplyReloadDifferences(const QList<TRecordChange>& records);
    // The tree the window shows.
    const TTreeNodes& ShownTree() const;
    // The tree read on demand: its levels read so far are read again.
    void ReplaceLevels(OnDemandTree& onDemand);

    // The tree read on demand, when it is (nullptr: the whole table is read);
    // other users' changes then keep its counts and unread levels in step.
    void SetOnDemand(OnDemandTree* onDemand) { m_onDemand = onDemand; }
    OnDemandTree* OnDemand() const { return m_onDemand; }

    NoticeLabel& Notice() { return m_notice; }

private:
    struct Reshaped {
        QVariant selectedKey;  // the record selected before
        bool selectedTouched = false;  // among the records
        const TRecordChange* editedChange = nullptr;  // of the record being edited
    };
    Reshaped Reshape(const QList<TRecordChange>& records);
    void EndReload(const QVariant& selectedKey);
    void ShowRecordOf(const QVariant& key, bool touched);
    bool SavedAfterAll();
    void TellEditedRecordChanged(bool gone);
    void EditEnded();

    TTreeView& m_tree;
    TTable& m_table;
    TDataSource& m_source;
    NoticeLabel& m_notice;
    // The company node whose record the editor shows.
    QPersistentModelIndex m_shownRecord;
    bool m_editedRecordGone = false;
    OnDemandTree* m_onDemand = nullptr;
};
