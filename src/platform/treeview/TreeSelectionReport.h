#pragma once

#include <functional>

class QObject;
class TTreeNode;

using TTVChangedEvent = std::function<void(QObject* Sender, TTreeNode* Node)>;

// Which node a tree view has selected, and when its owner hears of a change
// (OnChange, with the new node or nullptr); errors OnChange raises go to the
// application's error box.
//
// Qt makes a clicked row current first and selects it afterwards, by the
// positions rows had before the press; a key, a drag or type-ahead likewise
// selects after the current row has moved. OnChange may move rows (a post
// that rebuilds a path) or take the selection back (a refused post), so a
// change made while the view handles an event is reported once Qt is done
// with it (AfterEvent): whatever OnChange selects then stays selected.
//
// A selected node that goes leaves no selection, reported once the rows are
// gone; inside an update of the nodes (BeginUpdate) that report waits for the
// update's end, and is dropped if a node was selected meanwhile.
class TreeSelectionReport {
public:
    // sender: what OnChange is told the change came from.
    TreeSelectionReport(QObject& sender, const TTVChangedEvent& onChange);

    TTreeNode* Selected() const { return m_selected; }

    // Qt moved the current row to node (nullptr: none).
    void CurrentChanged(TTreeNode* node);
    // node was the current row already without being the selection: Qt
    // reports no change of its own.
    void SelectCurrent(TTreeNode* node);

    // While one lasts, moves of the current row select nothing: Qt's own
    // when the view takes the focus, and the view's when rows go away.
    class Quiet {
    public:
        explicit Quiet(TreeSelectionReport& report)
            : m_report(report)
            , m_wasQuiet(report.m_quiet)
        {
            report.m_quiet = true;
        }
        ~Quiet() { m_report.m_quiet = m_wasQuiet; }
        Quiet(const Quiet&) = delete;
        Quiet& operator=(const Quiet&) = delete;

    private:
        TreeSelectionReport& m_report;
        const bool m_wasQuiet;
    };

    // While one lasts, the owner makes the selection itself and is told
    // nothing: neither of the change it makes nor of one still waiting to
    // be reported (a selection gone, a click's), which it replaces.
    class Unreported {
    public:
        explicit Unreported(TreeSelectionReport& report)
            : m_report(report)
            , m_wasUnreported(report.m_unreported)
        {
            report.m_unreported = true;
        }
        ~Unreported()
        {
            m_report.m_unreported = m_wasUnreported;
            m_report.m_changePending = false;
            m_report.m_selectionGonePending = false;
        }
        Unreported(const Unreported&) = delete;
        Unreported& operator=(const Unreported&) = delete;

    private:
        TreeSelectionReport& m_report;
        const bool m_wasUnreported;
    };

    // The selected node is among rows about to be removed.
    void SelectionGoing();
    // Rows were removed: a selection among them is reported gone.
    // updating: inside an update of the nodes.
    void RowsRemoved(bool updating);
    // The whole tree is replaced: quiet until it is, then the selection is
    // reported gone if there was one.
    void ResetStarting();
    void ResetDone(bool updating);
    // The update of the nodes ended.
    void UpdateEnded();

    // Runs handle, the view's handling of an event; a change of the
    // selection made meanwhile is reported once it returns.
    template <class Handler>
    bool AfterEvent(Handler&& handle);

private:
    void SelectionGone(bool updating);
    void Report(TTreeNode* node);

    QObject& m_sender;
    const TTVChangedEvent& m_onChange;
    TTreeNode* m_selected = nullptr;
    bool m_quiet = false;
    bool m_unreported = false;
    bool m_selectionRemoved = false;     // reported gone once the rows are
    bool m_selectionGonePending = false;  // reported gone once the update ends
    bool m_inEvent = false;
    bool m_changePending = false;  // reported once the event is done
};

template <class Handler>
bool TreeSelectionReport::AfterEvent(Handler&& handle)
{
    if (m_inEvent)
        return handle();
    m_inEvent = true;
    TTreeNode* const before = m_selected;
    bool handled = false;
    try {
        handled = handle();
    } catch (...) {
        m_inEvent = false;
        m_changePending = false;
        throw;
    }
    m_inEvent = false;
    if (m_changePending) {
        m_changePending = false;
        if (m_selected != before)
            Report(m_selected);
    }
    return handled;
}
