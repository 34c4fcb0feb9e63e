#include "platform/treeview/TreeRowPainter.h"

#include "platform/tree/TTreeNodes.h"
#include "platform/tree/VisibleRows.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QStyle>
#include <algorithm>

TreeRowPainter::TreeRowPainter(const QAbstractItemView& view, const TTreeNodes& items, const VisibleRows& rows,
                               const TreeRowGeometry& geometry, const QStyleOptionViewItem& base)
    : m_view(view)
    , m_items(items)
    , m_rows(rows)
    , m_geometry(geometry)
    , m_base(base)
{
}

QStyleOptionViewItem TreeRowPainter::Option(const TTreeNode* node, int row) const
{
    QStyleOptionViewItem option = m_base;
    const QModelIndex index = m_items.IndexOf(node);
    option.rect = m_geometry.CaptionRect(node, row);
    option.showDecorationSelected = true;  // the whole caption area is highlighted
    option.viewItemPosition = QStyleOptionViewItem::OnlyOne;
    if (m_view.selectionModel()->isSelected(index))
        option.state |= QStyle::State_Selected;
    if ((m_view.hasFocus() || m_view.viewport()->hasFocus()) && index == m_view.currentIndex())
        option.state |= QStyle::State_HasFocus;
    if (m_rows.IsExpanded(node))
        option.state |= QStyle::State_Open;
    if (node->Owner()->MayHaveChildren(node))
        option.state |= QStyle::State_Children;
    if (node->GetNextSibling())
        option.state |= QStyle::State_Sibling;
    return option;
}

QPalette TreeRowPainter::SelectionPalette(QPalette palette, const QPalette& defaults, bool hide)
{
    palette.setColor(QPalette::Inactive, QPalette::Highlight,
                     hide ? palette.color(QPalette::Inactive, QPalette::Base)
                          : defaults.color(QPalette::Inactive, QPalette::Highlight));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     hide ? palette.color(QPalette::Inactive, QPalette::Text)
                          : defaults.color(QPalette::Inactive, QPalette::HighlightedText));
    return palette;
}

QString TreeRowPainter::ToolTip(const TTreeNode* node, int row) const
{
    const QStyleOptionViewItem option = Option(node, row);
    const QModelIndex index = m_items.IndexOf(node);
    QStringList lines;
    const int width = m_view.itemDelegate()->sizeHint(option, index).width();
    if (option.rect.left() < 0 || option.rect.left() + width > m_view.viewport()->width())
        lines.append(index.data(Qt::DisplayRole).toString());
    const QString description = index.data(Qt::ToolTipRole).toString();
    if (!description.isEmpty())
        lines.append(description);
    return lines.join(QLatin1Char('\n'));
}

void TreeRowPainter::Paint(QPainter& painter, const QRect& area) const
{
    const QWidget* viewport = m_view.viewport();
    painter.fillRect(area, viewport->palette().brush(viewport->backgroundRole()));
    int row = std::max(m_geometry.RowAt(area.top()), 0);
    const int last = m_geometry.RowAt(area.bottom());
    for (TTreeNode* node = m_rows.NodeAt(row); node && row <= last; node = m_rows.Below(node), ++row)
        DrawRow(painter, node, row);
}

void TreeRowPainter::DrawRow(QPainter& painter, const TTreeNode* node, int row) const
{
    const QStyleOptionViewItem option = Option(node, row);
    const QRect whole = m_geometry.RowRect(row);
    QStyle* style = m_view.style();
    QStyleOptionViewItem background = option;
    background.rect = QRect(whole.left(), whole.top(), option.rect.left() - whole.left(), whole.height());
    if (option.state & QStyle::State_Selected) {
        // Whole rows are selected: the highlight covers the branch area too.
        const QPalette::ColorGroup group = !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
                                           : (option.state & QStyle::State_Active) ? QPalette::Normal
                                                                                   : QPalette::Inactive;
        painter.fillRect(background.rect, option.palette.brush(group, QPalette::Highlight));
    } else {
        style->drawPrimitive(QStyle::PE_PanelItemViewRow, &background, &painter, &m_view);
    }

    // The branch indicators: the node's own (its expander), then a line for
    // each ancestor that has siblings below it, where the style draws lines.
    const int indent = m_geometry.indent;
    QStyleOption branch;
    branch.initFrom(&m_view);
    branch.state = QStyle::State_Item | (option.state & (QStyle::State_Open | QStyle::State_Children
                                                         | QStyle::State_Sibling | QStyle::State_Selected
                                                         | QStyle::State_Enabled | QStyle::State_Active));
    int x = m_geometry.LevelStart(node) - m_geometry.xOffset;
    branch.rect = QRect(x, whole.top(), indent, whole.height());
    style->drawPrimitive(QStyle::PE_IndicatorBranch, &branch, &painter, &m_view);
    branch.state &= ~(QStyle::State_Item | QStyle::State_Open | QStyle::State_Children | QStyle::State_Sibling);
    for (const TTreeNode* up = node->Parent(); up; up = up->Parent()) {
        x -= indent;
        if (!up->GetNextSibling())
            continue;
        branch.rect = QRect(x, whole.top(), indent, whole.height());
        QStyleOption line = branch;
        line.state |= QStyle::State_Sibling;
        style->drawPrimitive(QStyle::PE_IndicatorBranch, &line, &painter, &m_view);
    }

    m_view.itemDelegate()->paint(&painter, option, m_items.IndexOf(node));
}
