#pragma once

#include "platform/controls/TDataLink.h"
#include "platform/data/TDataSource.h"

#include <QLineEdit>
#include <QMetaObject>
#include <QPointer>
#include <QString>

class TField;

// A line edit bound to one field of a data source's current record.
//
// While the data source is off (disabled, no data set, data set closed) the
// edit is blank and refuses input. Otherwise it shows the field's value and is
// writable only while the record is being edited or inserted; with the data
// source's AutoEdit on, typing into a record being browsed starts editing.
// What was typed reaches the field when the data set asks its controls for
// their data (before any post, including the one a bookmark move makes).
// Escape throws the typing away and selects the field's value; a character
// the field does not accept is refused with a beep (and CharRefused).
class TDBEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TDBEdit(QWidget* parent = nullptr);
    ~TDBEdit() override;

    TDataSource* DataSource() const { return m_link.DataSource(); }
    void SetDataSource(TDataSource* dataSource);
    QString DataField() const { return m_dataField; }
    void SetDataField(const QString& fieldName);
    // The bound field, nullptr while the data source is off or has no such field.
    TField* Field() const;
    // Text was typed that has not reached the field yet.
    bool Modified() const { return m_modified; }

signals:
    void CharRefused(QChar c);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    class CharValidator;

    bool Editing() const;
    bool CanAutoEdit() const;
    bool StartEdit();
    static bool IsTyping(QKeyEvent* event);
    static bool IsEditingKey(QKeyEvent* event);
    void ActiveChanged();
    void LoadValue();
    void UpdateData();
    void UpdateReadOnly();
    void OnTextEdited(const QString& text);

    TDataLink m_link;
    QString m_dataField;
    CharValidator* m_validator = nullptr;  // owned as a child
    bool m_modified = false;
    bool m_stale = false;  // hidden while the record changed: load when shown
    bool m_wasActive = false;
};
