#include "platform/data/StoredText.h"

#include "platform/application/Utf8.h"

#include <QByteArrayView>
#include <QVariant>

QVariant StoredText::FromBytes(const char* data, qsizetype size)
{
    const QByteArrayView bytes(data, size);
    if (bytes.isValidUtf8())
        return Utf8ToString(bytes);
    // Registered on first use: whatever shows a value as text then shows
    // this one with replacement characters.
    static const bool registered = QMetaType::registerConverter<StoredText, QString>(&StoredText::ToString);
    Q_UNUSED(registered);
    return QVariant::fromValue(StoredText{bytes.toByteArray()});
}
