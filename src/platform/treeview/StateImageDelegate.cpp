#include "platform/treeview/StateImageDelegate.h"

#include "platform/controls/TImageList.h"
#include "platform/tree/TTreeNodes.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>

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
    if (stateIndex <= 0 || stateIndex >= m_images->Count())
        return;
    option->icon = m_images->Get(stateIndex);
    option->features |= QStyleOptionViewItem::HasDecoration;
    option->decorationSize = m_images->Size();
}

void StateImageDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    const QWidget* widget = item.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    const bool plain = m_cacheCaptions && !(item.features & QStyleOptionViewItem::WrapText) && item.direction == Qt::LeftToRight
                       && !(item.state & QStyle::State_Editing) && !item.text.isEmpty()
                       && (item.displayAlignment & Qt::AlignHorizontal_Mask) == Qt::AlignLeft
                       && (item.displayAlignment & Qt::AlignVertical_Mask) == Qt::AlignVCenter;
    if (!plain) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    if (item.font != m_captionFont) {
        m_captions.clear();
        m_captionFont = item.font;
    }
    QStaticText* caption = m_captions.object(item.text);
    if (!caption) {
        caption = new QStaticText(item.text);
        caption->setTextFormat(Qt::PlainText);
        caption->setPerformanceHint(QStaticText::AggressiveCaching);
        caption->prepare(QTransform(), item.font);
        m_captions.insert(item.text, caption);
    }
    // Where the style puts the text: its rectangle less the focus margin,
    // the line centred in it. A caption wider than that is elided by the
    // style instead.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect textRect =
        style->subElementRect(QStyle::SE_ItemViewItemText, &item, widget).adjusted(margin, 0, -margin, 0);
    const QSizeF size = caption->size();
    if (size.width() > textRect.width()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The focus frame goes round the caption: measured with it.
    const bool focused = item.state & QStyle::State_HasFocus;
    const QRect focusRect = focused ? style->subElementRect(QStyle::SE_ItemViewItemFocusRect, &item, widget) : QRect();

    // The style draws the background and the image; the caption comes from
    // the cache, in the pen the style would use, then the focus frame as the
    // style draws it.
    QStyleOptionViewItem bare = item;
    bare.text.clear();
    bare.features &= ~QStyleOptionViewItem::HasDisplay;
    bare.state &= ~QStyle::State_HasFocus;
    style->drawControl(QStyle::CE_ItemViewItem, &bare, painter, widget);
    const QPalette::ColorGroup enabled = (item.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
    const QPalette::ColorGroup group =
        enabled == QPalette::Normal && !(item.state & QStyle::State_Active) ? QPalette::Inactive : enabled;
    const bool selected = item.state & QStyle::State_Selected;
    painter->save();
    painter->setClipRect(item.rect);
    painter->setFont(item.font);
    painter->setPen(item.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    const qreal top = textRect.top() + (textRect.height() - size.height()) / 2.0;
    painter->drawStaticText(QPointF(textRect.left(), top), *caption);
    if (focused) {
        QStyleOptionFocusRect frame;
        frame.QStyleOption::operator=(item);
        frame.rect = focusRect;
        frame.state |= QStyle::State_KeyboardFocusChange | QStyle::State_Item;
        frame.backgroundColor = item.palette.color(enabled, selected ? QPalette::Highlight : QPalette::Window);
        style->drawPrimitive(QStyle::PE_FrameFocusRect, &frame, painter, widget);
    }
    painter->restore();
}
