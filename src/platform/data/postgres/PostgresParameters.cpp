#include "platform/data/postgres/PostgresParameters.h"

#include <QDate>
#include <QDateTime>

PostgresParameters::PostgresParameters(const QVariantList& params)
{
    storage.reserve(params.size());
    for (const QVariant& value : params) {
        if (!value.isValid() || value.isNull()) {
            storage << QByteArray();
            values.push_back(nullptr);
            lengths.push_back(0);
            formats.push_back(0);
            types.push_back(0);
            continue;
        }
        QByteArray text;
        int format = 0;
        Oid type = 0;  // the server infers it from where the parameter stands
        switch (value.typeId()) {
        case QMetaType::Bool:
            text = value.toBool() ? "true" : "false";
            break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
            text = QByteArray::number(value.toLongLong());
            break;
        case QMetaType::ULongLong:
            text = QByteArray::number(value.toULongLong());
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            text = QByteArray::number(value.toDouble(), 'g', 17);
            break;
        case QMetaType::QByteArray:
            text = value.toByteArray();
            format = 1;
            type = PostgresTypes::kBytea;
            break;
        case QMetaType::QDate:
            text = value.toDate().toString(Qt::ISODate).toUtf8();
            break;
        case QMetaType::QDateTime:
            text = value.toDateTime().toString(Qt::ISODateWithMs).toUtf8();
            break;
        default:
            text = value.toString().toUtf8();
            break;
        }
        storage << text;
        values.push_back(storage.last().constData());
        lengths.push_back(int(storage.last().size()));
        formats.push_back(format);
        types.push_back(type);
    }
}
