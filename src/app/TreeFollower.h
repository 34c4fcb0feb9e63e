#pragma once

#include "platform/data/TTableChanges.h"

#include <QObject>
#include <functional>
#include <memory>

class OnDemandTree;
class QTimer;
class QWidget;
class RecordLeafSync;
class TTable;
class TreeReload;

// Follows other users: what they inserted, changed or deleted, as the table
// reports it, is handed to the window's RecordLeafSync; a report of the
// whole table, and F5, read the tree again in turns of the event loop while
// the window goes on. What comes while the tree is being read waits for it.
// A reading the window started by itself that fails is tried again later,
// said only in the notice under the navigator.
class TreeFollower : public QObject {
    Q_OBJECT
public:
    // building: whether the window is still reading its first tree.
    // window: the owner of the error box for what the user asked for.
    TreeFollower(TTable& table, RecordLeafSync& sync, QWidget& window, std::function<bool()> building);
    ~TreeFollower() override;

    // Other users' changes, as the table reports them.
    void TableChanged(const TTableChanges& changes);
    // Reads the whole tree again (F5).
    void Reload();
    bool IsReloading() const { return m_reload != nullptr || m_startingReload; }
    // The window's tree is built: what came meanwhile is applied now.
    void TreeBuilt();

signals:
    // A reload is done (or failed, the tree as it was).
    void Reloaded();

private:
    void FinishReload();
    void ApplyMeanwhileLater();
    // asked: the user asked for it (F5), and a failure is theirs to see in
    // the error box; otherwise it is tried again later (RetryLater).
    void StartReload(bool asked);
    void ReloadInBackground();
    void ReloadLevels(OnDemandTree& onDemand, bool asked);
    void RetryLater(const QString& why);

    TTable& m_table;
    RecordLeafSync& m_sync;
    QWidget& m_window;
    std::function<bool()> m_building;
    std::unique_ptr<TreeReload> m_reload;
    // The reload's table is connecting: the window's events run meanwhile,
    // and other users' changes wait for the reload as during it.
    bool m_startingReload = false;
    bool m_reloadAgain = false;
    QList<TRecordChange> m_changesMeanwhile;  // arrived during a build or reload
    QTimer* m_retryTimer = nullptr;  // a failed reading the window started, tried again
    int m_retryMs = 0;
    bool m_retryNoticeShown = false;
};
