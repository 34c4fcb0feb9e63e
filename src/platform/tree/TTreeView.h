#pragma once

#include "platform/controls/TImageList.h"
#include "platform/tree/TTreeNodes.h"

#include <QPointer>
#include <QTreeView>
#include <functional>

class TTreeView;

using TTVChangedEvent = std::function<void(QObject* Sender, TTreeNode* Node)>;

// A tree view over its own TTreeNodes. OnChange runs after the selection has
// changed, whether by code, a click or the keyboard, with the new node or
// nullptr; errors it raises go to the application's error box. Deleting the
// selected node leaves no selection (OnChange with nullptr) rather than
// jumping to a neighbour.
class TTreeView : public QTreeView {
    Q_OBJECT
public:
    explicit TTreeView(QWidget* parent = nullptr);
    ~TTreeView() override;

    TTreeNodes* Items() const { return m_items; }

    TTreeNode* Selected() const { return m_selected; }
    // Makes node the selection, expanding its collapsed ancestors so that it
    // shows; runs OnChange unless node already was the selection.
    void SetSelected(TTreeNode* node);

    TImageList* StateImages() const { return m_stateImages; }
    void SetStateImages(TImageList* images);

    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool readOnly);
    bool HideSelection() const { return m_hideSelection; }
    void SetHideSelection(bool hide);
    int Indent() const { return indentation(); }
    void SetIndent(int indent) { setIndentation(indent); }

    TTVChangedEvent OnChange;

protected:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    void focusInEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void FitColumnToRowsInView();
    void Change(TTreeNode* node);
    void SelectionGone();
    void ApplyHideSelection();

    TTreeNodes* m_items;
    TTreeNode* m_selected = nullptr;
    QPointer<TImageList> m_stateImages;
    bool m_readOnly = false;
    bool m_hideSelection = true;
    bool m_ignoreCurrentChange = false;
    bool m_selectionRemoved = false;
    bool m_inMousePress = false;
    bool m_changePending = false;
    bool m_fittingColumn = false;
};
