/*
 * Appends icons and hands them back by index; nothing removes or reorders them, so an index once
 * given stays good.
 */
#include "platform/controls/TImageList.h"

TImageList::TImageList(QObject* parent, QSize size)
    : QObject(parent)
    , m_size(size)
{
}

int TImageList::Add(const QIcon& image)
{
    m_images.push_back(image);
    emit Changed();
    return Count() - 1;
}

QIcon TImageList::Get(int index) const
{
    if (index < 0 || index >= Count())
        return {};
    return m_images[static_cast<size_t>(index)];
}
