#include "platform/controls/TDBEdit.h"

#include "platform/data/TDataSource.h"
#include "platform/data/TField.h"
#include "platform/gui/TApplication.h"

#include <QApplication>
#include <QKeyEvent>
#include <QValidator>
#include <algorithm>

namespace {

constexpr int kUnlimitedLength = 32767;  // QLineEdit's own default

} // namespace

// Keeps pasted or dropped text to the characters the field accepts, as typing does.
class TDBEdit::CharValidator : public QValidator {
public:
    explicit CharValidator(TDBEdit* edit)
        : QValidator(edit)
        , m_edit(edit)
    {
    }

    // Refuses a change that brings in a character the field does not accept.
    // A stored value may already hold some (text in an integer column):
    // deleting them, or editing around them, stays possible.
    State validate(QString& input, int&) const override
    {
        const qsizetype refused = Refused(input);
        if (refused > m_allowance)
            return Invalid;
        m_allowance = refused;
        return Acceptable;
    }

    // The value the edit now shows, as loaded from the field.
    void Loaded(const QString& value) { m_allowance = Refused(value); }

private:
    qsizetype Refused(const QString& text) const
    {
        const TField* field = m_edit->Field();
        if (!field)
            return 0;
        return std::count_if(text.cbegin(), text.cend(), [field](QChar c) { return !field->IsValidChar(c); });
    }

    TDBEdit* m_edit;
    mutable qsizetype m_allowance = 0;
};

TDBEdit::TDBEdit(QWidget* parent)
    : QLineEdit(parent)
{
    m_validator = new CharValidator(this);
    setValidator(m_validator);
    connect(this, &QLineEdit::textEdited, this, &TDBEdit::OnTextEdited);
    ActiveChanged();
}

TDBEdit::~TDBEdit() = default;

void TDBEdit::SetDataSource(TDataSource* dataSource)
{
    if (!m_link.Rebind(dataSource))
        return;
    if (dataSource) {
        m_link.Keep(connect(dataSource, &TDataSource::StateChanged, this, &TDBEdit::ActiveChanged));
        m_link.Keep(connect(dataSource, &TDataSource::DataChanged, this, &TDBEdit::LoadValue));
        m_link.Keep(connect(dataSource, &TDataSource::FieldChanged, this, [this](TField* field) {
            if (field && field == Field())
                LoadValue();
        }));
        m_link.Keep(connect(dataSource, &TDataSource::UpdateDataRequested, this, &TDBEdit::UpdateData));
        m_link.Keep(connect(dataSource, &QObject::destroyed, this, &TDBEdit::ActiveChanged));
    }
    m_wasActive = false;
    ActiveChanged();
}

void TDBEdit::SetDataField(const QString& fieldName)
{
    m_dataField = fieldName;
    m_wasActive = false;
    ActiveChanged();
}

TField* TDBEdit::Field() const
{
    if (!DataSource() || DataSource()->State() == TDataSetState::dsInactive || !DataSource()->DataSet())
        return nullptr;
    return DataSource()->DataSet()->FindField(m_dataField);
}

bool TDBEdit::Editing() const
{
    if (!DataSource())
        return false;
    const TDataSetState state = DataSource()->State();
    return state == TDataSetState::dsEdit || state == TDataSetState::dsInsert;
}

bool TDBEdit::CanAutoEdit() const
{
    return DataSource() && DataSource()->AutoEdit() && DataSource()->State() == TDataSetState::dsBrowse
        && DataSource()->DataSet()->CanModify() && Field();
}

bool TDBEdit::StartEdit()
{
    if (Editing())
        return true;
    if (!CanAutoEdit())
        return false;
    try {
        DataSource()->DataSet()->Edit();
    } catch (...) {
        TApplication::HandleCurrentException(this);
    }
    return Editing();
}

bool TDBEdit::IsTyping(QKeyEvent* event)
{
    // Shortcuts (Ctrl+A, Alt+letter) may carry a letter as text, yet type nothing.
    const QString text = event->text();
    return !text.isEmpty() && text.front().isPrint()
        && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

bool TDBEdit::IsEditingKey(QKeyEvent* event)
{
    if (IsTyping(event))
        return true;
    return event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete
        || event->matches(QKeySequence::Paste) || event->matches(QKeySequence::Cut);
}

void TDBEdit::keyPressEvent(QKeyEvent* event)
{
    TField* field = Field();
    if (field && event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        LoadValue();
        selectAll();
        event->accept();
        return;
    }
    if (field && IsEditingKey(event)) {
        for (QChar c : IsTyping(event) ? event->text() : QString()) {
            if (!field->IsValidChar(c)) {
                QApplication::beep();
                emit CharRefused(c);
                event->accept();
                return;
            }
        }
        // Editing starts before the key applies: on an empty table it inserts
        // a blank record, which would otherwise wipe the character.
        if (!StartEdit()) {
            event->accept();
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
}

void TDBEdit::OnTextEdited(const QString& text)
{
    m_modified = true;
    if (Editing())
        return;
    // A paste or drop while browsing with AutoEdit: start editing, keeping it.
    if (!StartEdit()) {
        LoadValue();
        return;
    }
    if (this->text() != text)
        setText(text);
    m_modified = true;
}

void TDBEdit::ActiveChanged()
{
    const bool active = Field() != nullptr;
    // Typing survives a change of state (Edit, a refused post); a data
    // source going on or off always shows the record afresh.
    if (active != m_wasActive || !m_modified)
        LoadValue();
    m_wasActive = active;
    UpdateReadOnly();
}

void TDBEdit::UpdateReadOnly()
{
    setReadOnly(!(Field() && (Editing() || CanAutoEdit())));
}

void TDBEdit::LoadValue()
{
    // A hidden edit shows nothing: it takes the value when it is shown. A
    // walk over many records before the window opens (the tree build) then
    // costs no text layout per record.
    if (!isVisible()) {
        m_stale = true;
        return;
    }
    m_stale = false;
    const TField* field = Field();
    const QString value = field ? field->AsString() : QString();
    int maxLength = kUnlimitedLength;
    if (field && field->DataType() == TFieldType::ftString && field->Size() > 0) {
        // Never cut a stored value that is longer than the declared size:
        // the database may hold one, and it must not be lost on a post.
        maxLength = qMax(field->Size(), int(value.size()));
    }
    // Qt sets the text again on every setMaxLength, laying it out anew.
    if (this->maxLength() != maxLength)
        setMaxLength(maxLength);
    m_validator->Loaded(value);
    // The same text again (the record read back after a post, a field of
    // the record that did not change) keeps its layout: setting it would lay
    // it out anew. Typing still to undo is cleared as a new text clears it.
    if (value != text() || isUndoAvailable() || isRedoAvailable())
        setText(value);
    m_modified = false;
    UpdateReadOnly();
}

void TDBEdit::showEvent(QShowEvent* event)
{
    if (m_stale)
        LoadValue();
    QLineEdit::showEvent(event);
}

void TDBEdit::UpdateData()
{
    if (!m_modified)
        return;
    if (TField* field = Field()) {
        // The field may refuse the text (an integer field given "-"); the
        // error goes to whoever asked for the data, and the typing stays.
        field->SetAsString(text());
        m_modified = false;
    }
}
