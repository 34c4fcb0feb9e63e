#include "platform/tree/DataIndex.h"

#include "platform/tree/TTreeNode.h"

bool DataIndex::IsWhole(const QVariant& data, qint64& value)
{
    switch (data.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        value = data.toLongLong();
        return true;
    default:
        return false;
    }
}

QString DataIndex::Text(const QVariant& data)
{
    if (data.typeId() == QMetaType::QVariantList) {
        QStringList parts;
        for (const QVariant& part : data.toList())
            parts << QString::number(part.typeId()) + u':' + part.toString();
        return parts.join(QChar(0x1f));
    }
    return QString::number(data.typeId()) + u':' + data.toString();
}

TTreeNode* DataIndex::Find(const QVariant& data) const
{
    if (!data.isValid())
        return nullptr;
    qint64 value = 0;
    if (IsWhole(data, value))
        return m_whole.value(value, nullptr);
    return m_other.value(Text(data), nullptr);
}

void DataIndex::Add(TTreeNode* node)
{
    const QVariant& data = node->Data();
    if (!data.isValid())
        return;
    qint64 value = 0;
    if (IsWhole(data, value)) {
        TTreeNode*& slot = m_whole[value];
        if (!slot)
            slot = node;
    } else {
        TTreeNode*& slot = m_other[Text(data)];
        if (!slot)
            slot = node;
    }
}

void DataIndex::Remove(TTreeNode* node)
{
    const QVariant& data = node->Data();
    if (!data.isValid())
        return;
    qint64 value = 0;
    if (IsWhole(data, value)) {
        const auto at = m_whole.constFind(value);
        if (at != m_whole.cend() && *at == node)
            m_whole.erase(at);
    } else {
        const auto at = m_other.constFind(Text(data));
        if (at != m_other.cend() && *at == node)
            m_other.erase(at);
    }
}
