#include "platform/data/TField.h"

#include "platform/application/Utf8.h"
#include "platform/data/TDataSet.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>

TField::TField(TDataSet* dataSet, int index, QString fieldName, TFieldType dataType, int size, bool required)
    : m_dataSet(dataSet)
    , m_index(index)
    , m_fieldName(std::move(fieldName))
    , m_dataType(dataType)
    , m_size(size)
    , m_required(required)
{
}

bool TField::IsNull() const
{
    return !m_dataSet->FieldValue(m_index).isValid();
}

QVariant TField::Value() const
{
    return m_dataSet->FieldValue(m_index);
}

QString TField::AsString() const
{
    return m_dataSet->FieldText(m_index);
}

void TField::SetAsString(const QString& text)
{
    // Only truly empty text becomes NULL. Blanks alone still reach Parse: "  " raises for an
    // integer field but is kept as it stands in a string field.
    m_dataSet->SetFieldValue(m_index, text.isEmpty() ? QVariant() : Parse(text));
}

void TField::SetValue(const QVariant& value)
{
    // A typed null is folded into the invalid QVariant, so NULL has one form in the record buffer.
    if (!value.isValid() || value.isNull()) {
        m_dataSet->SetFieldValue(m_index, QVariant());
        return;
    }
    // Strings take the strict path through Parse; FromStorage would let text that does not convert
    // through as it is.
    if (value.typeId() == QMetaType::QString) {
        SetAsString(value.toString());
        return;
    }
    const QVariant typed = FromStorage(value);
    // FromStorage keeps what it cannot convert, so the type tells whether it succeeded: for an
    // integer field 2.0 has become 2 and passes, while 2.5 is still a double and is refused.
    if (m_dataType == TFieldType::ftInteger && typed.typeId() != QMetaType::LongLong)
        m_dataSet->DatabaseError(QStringLiteral("'%1' is not a valid integer value for field '%2'")
                                     .arg(value.toString(), m_fieldName));
    m_dataSet->SetFieldValue(m_index, typed);
}

QVariant TField::Parse(const QString& text) const
{
    bool ok = true;
    QVariant result;
    // Used by the parsed types only; string and blob fields take the text whole, so their leading
    // and trailing blanks survive.
    const QString trimmed = text.trimmed();
    switch (m_dataType) {
    case TFieldType::ftInteger:
        result = trimmed.toLongLong(&ok);
        break;
    case TFieldType::ftFloat:
        // The C locale keeps the decimal point a point, whatever the user's regional settings.
        result = QLocale::c().toDouble(trimmed, &ok);
        break;
    case TFieldType::ftBoolean: {
        const QString lower = trimmed.toLower();
        if (lower == u"true" || lower == u"1" || lower == u"yes")
            result = true;
        else if (lower == u"false" || lower == u"0" || lower == u"no")
            result = false;
        else
            ok = false;
        break;
    }
    case TFieldType::ftDate: {
        const QDate date = QDate::fromString(trimmed, Qt::ISODate);
        ok = date.isValid();
        result = date;
        break;
    }
    case TFieldType::ftDateTime: {
        const QDateTime dateTime = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
        ok = dateTime.isValid();
        result = dateTime;
        break;
    }
    case TFieldType::ftBlob:
        result = text.toUtf8();
        break;
    case TFieldType::ftString:
    case TFieldType::ftUnknown:
        // Text ends at a NUL in some databases and tools: it could not be
        // stored and read back faithfully.
        if (text.contains(QChar(0)))
            m_dataSet->DatabaseError(QStringLiteral("Field '%1' cannot hold the character NUL").arg(m_fieldName));
        result = text;
        break;
    }
    if (!ok) {
        // Indexed by the enum's value, so the entries must keep the order of TFieldType. The empty
        // ones belong to unknown, string and blob, which never clear ok.
        static const char* const typeNames[] = {"", "", "integer", "floating-point", "boolean", "date", "date and time", ""};
        m_dataSet->DatabaseError(QStringLiteral("'%1' is not a valid %2 value for field '%3'")
                                     .arg(text, QLatin1String(typeNames[int(m_dataType)]), m_fieldName));
    }
    return result;
}

QVariant TField::FromStorage(const QVariant& stored) const
{
    if (!stored.isValid() || stored.isNull())
        return {};
    const int type = stored.typeId();
    bool ok = true;
    QVariant typed;
    switch (m_dataType) {
    case TFieldType::ftString:
    case TFieldType::ftUnknown:
        if (type == QMetaType::QString)
            return stored;
        return type == QMetaType::QByteArray ? Utf8ToString(stored.toByteArray()) : stored.toString();
    case TFieldType::ftInteger:
        if (type == QMetaType::LongLong)
            return stored;
        if (type == QMetaType::Double) {
            const double d = stored.toDouble();
            if (d == double(qint64(d)))
                return qlonglong(d);
            return stored;
        }
        typed = stored.toLongLong(&ok);
        break;
    case TFieldType::ftFloat:
        if (type == QMetaType::Double)
            return stored;
        typed = stored.toDouble(&ok);
        break;
    case TFieldType::ftBoolean:
        if (type == QMetaType::Bool)
            return stored;
        typed = stored.toLongLong(&ok) != 0;
        break;
    case TFieldType::ftDate: {
        const QDate date = stored.typeId() == QMetaType::QDate ? stored.toDate()
                                                               : QDate::fromString(stored.toString().left(10), Qt::ISODate);
        ok = date.isValid();
        typed = date;
        break;
    }
    case TFieldType::ftDateTime: {
        const QDateTime dateTime = stored.typeId() == QMetaType::QDateTime
            ? stored.toDateTime()
            : QDateTime::fromString(stored.toString(), Qt::ISODateWithMs);
        ok = dateTime.isValid();
        typed = dateTime;
        break;
    }
    case TFieldType::ftBlob:
        return stored.toByteArray();
    }
    return ok ? typed : stored;
}

QString TField::ToText(const QVariant& value) const
{
    if (!value.isValid() || value.isNull())
        return QString();
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::Double:
        return QString::number(value.toDouble(), 'g', 15);
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::QDate:
        return value.toDate().toString(Qt::ISODate);
    case QMetaType::QDateTime:
        return value.toDateTime().toString(Qt::ISODate);
    case QMetaType::QByteArray:
        return Utf8ToString(value.toByteArray());
    default:
        return value.toString();
    }
}

// Judges one character without its neighbours, as a filter for typing: an integer field lets "1-2"
// through here, and Parse refuses it when the text is stored.
bool TField::IsValidChar(QChar c) const
{
    // ASCII digits only: the parser does not read other scripts' digits.
    if (c.isNull())
        return false;  // no field stores it as text faithfully
    const bool digit = c >= u'0' && c <= u'9';
    switch (m_dataType) {
    case TFieldType::ftInteger:
        return digit || c == u'+' || c == u'-';
    case TFieldType::ftFloat:
        return digit || c == u'+' || c == u'-' || c == u'.' || c == u'e' || c == u'E';
    default:
        return true;
    }
}
