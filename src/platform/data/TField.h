#pragma once

#include <QString>
#include <QVariant>

class TDataSet;

enum class TFieldType { ftUnknown, ftString, ftInteger, ftFloat, ftBoolean, ftDate, ftDateTime, ftBlob };

// One column of a data set's current record. Fields are owned by their data
// set and hold no value themselves: they read and write the data set's record
// buffer, so a field stays valid while the data set moves.
// A NULL value is an invalid QVariant; non-NULL values carry the field's type
// (QString, qlonglong, double, bool, QDate, QDateTime, QByteArray).
class TField {
public:
    TField(TDataSet* dataSet, int index, QString fieldName, TFieldType dataType, int size, bool required);

    const QString& FieldName() const { return m_fieldName; }
    TFieldType DataType() const { return m_dataType; }
    int Size() const { return m_size; }  // declared maximum length of a text field, 0 when none
    bool Required() const { return m_required; }
    int Index() const { return m_index; }
    TDataSet* DataSet() const { return m_dataSet; }

    bool IsNull() const;
    QString AsString() const;  // "" for NULL, untrimmed
    // Only in edit or insert state. "" stores NULL; text that does not fit the
    // field's type raises EDatabaseError.
    void SetAsString(const QString& text);
    QVariant Value() const;
    void SetValue(const QVariant& value);
    bool IsValidChar(QChar c) const;

    // The value as the field's type from a value as stored (the database is
    // loosely typed); values that do not convert are kept as stored.
    QVariant FromStorage(const QVariant& stored) const;
    // The value as text, as AsString() shows it.
    QString ToText(const QVariant& value) const;

private:
    QVariant Parse(const QString& text) const;

    TDataSet* m_dataSet;
    int m_index;
    QString m_fieldName;
    TFieldType m_dataType;
    int m_size;
    bool m_required;
};
