#pragma once

#include "platform/controls/TImageList.h"

#include <QPointer>
#include <QStyledItemDelegate>

// Draws each node's state image (index n shows image n; 0 or less, none)
// in front of its caption.
class StateImageDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit StateImageDelegate(QObject* parent = nullptr);

    void SetImages(TImageList* images) { m_images = images; }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    QPointer<TImageList> m_images;
};
