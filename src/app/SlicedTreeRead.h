#pragma once

#include <functional>
#include <memory>

class QObject;
class TreeLoader;

// Reads records into a TreeLoader a turn of the event loop at a time, then
// lets the loader find its equal leaves on its threads and looks in now and
// then: the window keeps answering however large the table is. A turn holds
// the window for at most kSliceMs. The window's first build and the reload
// of the whole tree both read this way.
class SlicedTreeRead {
public:
    static constexpr int kSliceMs = 20;
    // How often a turn looks whether the loader's threads have finished: a
    // look costs nothing, and the tree is ready that much sooner.
    static constexpr int kSortLookMs = 4;

    // Reads into the loader until the records end (true) or, with a budget
    // (-1: none), until that many milliseconds have passed.
    using ReadSome = std::function<bool(TreeLoader& loader, int budgetMs)>;
    struct Steps {
        std::function<void()> turned;    // after a turn that left work to do
        std::function<void()> finished;  // read and sorted: the loader may Build
        std::function<void()> failed;    // called while the exception is current
    };

    // Turns run on context's thread, while this exists; finished and failed
    // may destroy it.
    SlicedTreeRead(int depth, ReadSome readSome, Steps steps, QObject* context);
    ~SlicedTreeRead();
    SlicedTreeRead(const SlicedTreeRead&) = delete;
    SlicedTreeRead& operator=(const SlicedTreeRead&) = delete;

    TreeLoader& Loader() { return *m_loader; }
    // Whether records are still being read (else the loader is sorting).
    bool IsReading() const { return !m_readDone; }

    // The first turn now, the others from the event loop.
    void Run() { Turn(); }
    // Every turn from the event loop.
    void RunLater() { Later(0); }
    // Everything now, without turns; errors escape to the caller.
    void ReadAll();

private:
    void Turn();
    void Later(int ms);

    std::unique_ptr<TreeLoader> m_loader;
    ReadSome m_readSome;
    Steps m_steps;
    QObject* m_context;
    bool m_readDone = false;
    // Turns waiting in the event loop look here whether this still exists.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
