#include "platform/tree/StateImageDelegate.h"

#include "platform/controls/TImageList.h"
#include "platform/tree/TTreeNodes.h"

StateImageDelegate::StateImageDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
}

void StateImageDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    if (!m_images)
        return;
    const int stateIndex = index.data(TTreeNodes::StateIndexRole).toInt();
    // Image 0 is not drawn, and an index past the end of the list leaves the option without a
    // decoration.
    if (stateIndex <= 0 || stateIndex >= m_images->Count())
        return;
    option->icon = m_images->Get(stateIndex);
    option->features |= QStyleOptionViewItem::HasDecoration;
    option->decorationSize = m_images->Size();
}
