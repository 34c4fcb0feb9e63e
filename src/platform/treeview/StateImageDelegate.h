#pragma once

#include "platform/controls/TImageList.h"

#include <QCache>
#include <QPointer>
#include <QStaticText>
#include <QStyledItemDelegate>

// Draws each node's state image (index n shows image n; 0 or less, none)
// in front of its caption. Captions are drawn from a cache of laid-out
// texts: the style would lay each one out twice on every paint, which is
// most of what repainting the rows after a post costs.
class StateImageDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit StateImageDelegate(QObject* parent = nullptr);

    void SetImages(TImageList* images) { m_images = images; }

    // On by default; off, the style lays out every caption as it paints.
    void SetCaptionCache(bool on) { m_cacheCaptions = on; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    QPointer<TImageList> m_images;
    // Caption (with its font) -> its layout; enough for many screens of rows.
    mutable QCache<QString, QStaticText> m_captions{2048};
    mutable QFont m_captionFont;
    bool m_cacheCaptions = true;
};
