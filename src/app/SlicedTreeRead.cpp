#include "app/SlicedTreeRead.h"

#include "platform/tree/TreeLoader.h"

#include <QTimer>

SlicedTreeRead::SlicedTreeRead(int depth, ReadSome readSome, Steps steps, QObject* context)
    : m_loader(std::make_unique<TreeLoader>(depth))
    , m_readSome(std::move(readSome))
    , m_steps(std::move(steps))
    , m_context(context)
{
}

SlicedTreeRead::~SlicedTreeRead() = default;

void SlicedTreeRead::ReadAll()
{
    m_readSome(*m_loader, -1);
    m_readDone = true;
}

void SlicedTreeRead::Later(int ms)
{
    QTimer::singleShot(ms, m_context, [this, alive = std::weak_ptr<int>(m_alive)] {
        if (!alive.expired())
            Turn();
    });
}

void SlicedTreeRead::Turn()
{
    try {
        if (!m_readDone && !m_readSome(*m_loader, kSliceMs)) {
            if (m_steps.turned)
                m_steps.turned();
            Later(0);
            return;
        }
        m_readDone = true;
        // Sorting goes on beside the event loop; a turn looks in now and
        // then until it is done.
        m_loader->StartSort();
        if (!m_loader->SortDone()) {
            if (m_steps.turned)
                m_steps.turned();
            Later(kSortLookMs);
            return;
        }
    } catch (...) {
        // The step may destroy this, and with it m_steps: it runs from a copy.
        const std::function<void()> failed = m_steps.failed;
        failed();
        return;
    }
    const std::function<void()> finished = m_steps.finished;
    finished();
}
