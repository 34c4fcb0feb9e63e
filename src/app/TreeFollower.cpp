#include "app/TreeFollower.h"

#include "app/NoticeLabel.h"
#include "app/OnDemandTree.h"
#include "app/RecordLeafSync.h"
#include "app/TreeReload.h"
#include "platform/application/Exception.h"
#include "platform/data/TTable.h"
#include "platform/gui/TApplication.h"

#include <QScopeGuard>
#include <QTimer>
#include <QWidget>

namespace {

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

} // namespace

TreeFollower::TreeFollower(TTable& table, RecordLeafSync& sync, QWidget& window, std::function<bool()> building)
    : QObject(&sync)
    , m_table(table)
    , m_sync(sync)
    , m_window(window)
    , m_building(std::move(building))
{
    m_table.SetFollowChanges(true);
    m_table.OnExternalChanges = [this](TTable*, const TTableChanges& changes) { TableChanged(changes); };
    m_retryTimer = new QTimer(this);
    m_retryTimer->setObjectName(QStringLiteral("ReloadRetryTimer"));
    m_retryTimer->setSingleShot(true);
    connect(m_retryTimer, &QTimer::timeout, this, [this] { ReloadInBackground(); });
}

TreeFollower::~TreeFollower() = default;

void TreeFollower::TableChanged(const TTableChanges& changes)
{
    if (m_building() || IsReloading()) {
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
        m_sync.ApplyRecordChanges(records);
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
    if (m_building())
        return;  // the tree is being read already
    if (IsReloading()) {
        m_reloadAgain = true;
        return;
    }
    m_retryTimer->stop();
    if (OnDemandTree* onDemand = m_sync.OnDemand()) {
        ReloadLevels(*onDemand, asked);
        return;
    }
    SlicedTreeRead::Steps steps;
    steps.finished = [this] { FinishReload(); };
    steps.failed = [this, asked] {
        // The tree stays as it was. What the user asked for is told in the
        // error box; what the window did by itself is tried again, and only
        // said under the navigator: no box comes up unasked.
        m_reload.reset();
        if (asked)
            TApplication::HandleCurrentException(&m_window);
        else
            RetryLater(CurrentMessage());
        emit Reloaded();
    };
    std::unique_ptr<TreeReload> reload;
    {
        m_startingReload = true;
        const auto started = qScopeGuard([this] { m_startingReload = false; });
        reload = std::make_unique<TreeReload>(m_table, m_sync.ShownTree(), std::move(steps), this);
    }
    m_reload = std::move(reload);
    m_reload->Run();
}

void TreeFollower::RetryLater(const QString& why)
{
    m_retryMs = m_retryMs == 0 ? kFirstRetryMs : std::min(m_retryMs * 2, kLongestRetryMs);
    m_sync.Notice().Show(tr("Other users' changes could not be read (%1); trying again in %n second(s).", nullptr,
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

void TreeFollower::FinishReload()
{
    const std::unique_ptr<TreeReload> reload = std::move(m_reload);
    m_retryMs = 0;
    if (std::exchange(m_retryNoticeShown, false))
        m_sync.Notice().hide();
    if (reload->Compared())
        m_sync.ApplyReloadDifferences(reload->TakeDifferences());
    else
        m_sync.ReplaceTree(reload->Loader());
    emit Reloaded();
    ApplyMeanwhileLater();
}

// The levels read are read again, in place: the tree on demand holds no
// more than they.
void TreeFollower::ReloadLevels(OnDemandTree& onDemand, bool asked)
{
    try {
        m_sync.ReplaceLevels(onDemand);
    } catch (...) {
        if (asked)
            throw;
        RetryLater(CurrentMessage());
        emit Reloaded();
        return;
    }
    m_retryMs = 0;
    if (std::exchange(m_retryNoticeShown, false))
        m_sync.Notice().hide();
    emit Reloaded();
    ApplyMeanwhileLater();
}
