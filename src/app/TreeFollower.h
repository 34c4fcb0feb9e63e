#pragma once

#include "app/TreeViewState.h"
#include "platform/data/TTableChanges.h"

#include <QObject>
#include <QVariant>
#include <memory>

class OnDemandTree;
class QLabel;
class QTimer;
class TForm1;
class TreeReload;

// Keeps the window's tree following other users: each record they inserted,
// changed or deleted is applied with the path routines the form's own
// handlers use (its leaf's shown path out, its new path in); a report of the
// whole table, and F5, read the tree again in turns of the event loop while
// the window keeps its selection, expanded nodes, scroll position and the
// record being edited. The notice under the navigator tells the user when
// the record being edited was changed by someone else.
class TreeFollower : public QObject {
    Q_OBJECT
public:
    explicit TreeFollower(TForm1& form);
    ~TreeFollower() override;

    // Other users' changes, as Table1 reports them.
    void TableChanged(const TTableChanges& changes);
    // Reads the whole tree again (F5).
    void Reload();
    bool IsReloading() const { return m_reload != nullptr || m_startingReload; }
    // The window's tree is built: what came meanwhile is applied now.
    void TreeBuilt();

    QLabel* ChangeNotice() const { return m_changeNotice; }
    static void SetChangeNoticeDuration(int ms);
    // Shows a line in the notice under the navigator for a while.
    void ShowChangeNotice(const QString& text);

signals:
    // A reload is done (or failed, the tree as it was).
    void Reloaded();

private:
    void ApplyRecordChanges(const QList<TRecordChange>& records);
    TreeViewState SaveViewState() const;
    void RestoreViewState(const TreeViewState& state);
    void ShowRecordOf(const QVariant& key, bool touched);
    void FinishReload();
    void TellEditedRecordChanged(bool gone);
    bool SavedAfterAll();
    void EditEnded();
    void ApplyMeanwhileLater();
    // asked: the user asked for it (F5), and a failure is theirs to see in
    // the error box; otherwise it is tried again later (RetryLater).
    void StartReload(bool asked);
    void ReloadInBackground();
    void ReloadLevels(OnDemandTree& onDemand, bool asked);
    void RetryLater(const QString& why);

    TForm1& m_form;
    std::unique_ptr<TreeReload> m_reload;
    // The reload's table is connecting: the window's events run meanwhile,
    // and other users' changes wait for the reload as during it.
    bool m_startingReload = false;
    bool m_reloadAgain = false;
    QList<TRecordChange> m_changesMeanwhile;  // arrived during a build or reload
    bool m_editedRecordGone = false;
    QLabel* m_changeNotice = nullptr;
    QTimer* m_changeNoticeTimer = nullptr;
    QTimer* m_retryTimer = nullptr;  // a failed reading the window started, tried again
    int m_retryMs = 0;
    bool m_retryNoticeShown = false;
};
