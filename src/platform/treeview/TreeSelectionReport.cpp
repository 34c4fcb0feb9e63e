#include "platform/treeview/TreeSelectionReport.h"

#include "platform/gui/TApplication.h"

#include <QMetaObject>
#include <exception>

TreeSelectionReport::TreeSelectionReport(QObject& sender, const TTVChangedEvent& onChange)
    : m_sender(sender)
    , m_onChange(onChange)
{
}

void TreeSelectionReport::CurrentChanged(TTreeNode* node)
{
    if (m_quiet || node == m_selected)
        return;
    m_selected = node;
    if (m_inEvent && !m_unreported) {
        m_changePending = true;
        return;
    }
    Report(node);
}

void TreeSelectionReport::SelectCurrent(TTreeNode* node)
{
    if (node == m_selected)
        return;
    m_selected = node;
    Report(node);
}

void TreeSelectionReport::SelectionGoing()
{
    m_selected = nullptr;
    m_selectionRemoved = true;
}

void TreeSelectionReport::RowsRemoved(bool updating)
{
    if (m_selectionRemoved)
        SelectionGone(updating);
}

void TreeSelectionReport::ResetStarting()
{
    m_selectionRemoved = m_selected != nullptr;
    m_quiet = true;
}

void TreeSelectionReport::ResetDone(bool updating)
{
    m_quiet = false;
    if (m_selectionRemoved)
        SelectionGone(updating);
}

// Inside an update the report waits for its end, and is dropped if a node
// was selected meanwhile: a post takes its record's old leaf away and selects
// the new one, and the editor stays on throughout instead of switching off
// and on again.
void TreeSelectionReport::SelectionGone(bool updating)
{
    m_selectionRemoved = false;
    m_selected = nullptr;
    if (updating) {
        m_selectionGonePending = true;
        return;
    }
    Report(nullptr);
}

void TreeSelectionReport::UpdateEnded()
{
    if (!m_selectionGonePending)
        return;
    m_selectionGonePending = false;
    auto reportIfNoneSelected = [this] {
        if (!m_selected)
            Report(nullptr);
    };
    // An update that ends because of an error ends while the error unwinds:
    // the handler hears of it once the error has been dealt with.
    if (std::uncaught_exceptions() > 0)
        QMetaObject::invokeMethod(&m_sender, reportIfNoneSelected, Qt::QueuedConnection);
    else
        reportIfNoneSelected();
}

void TreeSelectionReport::Report(TTreeNode* node)
{
    m_selectionGonePending = false;  // whatever is reported now is the news
    if (m_unreported || !m_onChange)
        return;
    try {
        m_onChange(&m_sender, node);
    } catch (...) {
        if (Application)
            Application->HandleException(&m_sender);
        else
            qWarning("TTreeView: error in OnChange with no application object to report it");
    }
}
