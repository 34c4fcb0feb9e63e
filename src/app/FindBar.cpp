#include "app/FindBar.h"

#include "app/CustomerFind.h"
#include "app/IndexedFind.h"
#include "platform/controls/Announcer.h"
#include "platform/treeview/TTreeView.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QShortcut>
#include <QTimer>

namespace {

// How long typing stops before the count is spoken: longer than the gap
// between the keys of a word typed on, short enough that the count follows
// within a second of the last key.
constexpr int kCountPauseMs = 500;

} // namespace

void FindBar::UseFind(TreeFind* find)
{
    if (find != m_find) {
        delete m_find;
        m_find = find;
        find->setParent(this);
        SetFindText(m_field->text());
    }
    connect(m_find, &TreeFind::Counted, this, [this] {
        ShowCount();
        SpeakCountWhenDone();
    });
}

FindBar::FindBar(TTreeView& tree, QWidget* parent)
    : QWidget(parent)
    , m_tree(tree)
    , m_field(new QLineEdit(this))
    , m_count(new QLabel(this))
    , m_find(new CustomerFind(*tree.Items(), [&tree](TTreeNode* node) { tree.SetSelected(node); }, this))
    , m_countPause(new QTimer(this))
{
    setObjectName(QStringLiteral("FindBar"));
    m_field->setObjectName(QStringLiteral("FindField"));
    m_field->setAccessibleName(QStringLiteral("Find"));
    m_field->setClearButtonEnabled(false);
    m_field->installEventFilter(this);
    m_count->setObjectName(QStringLiteral("FindCount"));
    // The count is no label of the field: a screen reader would name the
    // field by it ("3 matches, text") instead of "Find". The field's
    // description carries it.
    // The field under the tree, as wide as it; the count where the
    // editor's labels start.
    m_field->setGeometry(0, 0, tree.width(), 22);
    m_count->setGeometry(182, 3, 220, 16);

    m_countPause->setSingleShot(true);
    connect(m_countPause, &QTimer::timeout, this, &FindBar::SpeakCountWhenDone);
    connect(m_field, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_moved = false;
        SetFindText(text);
        ShowCount();
        // Spoken once typing pauses, not at every key.
        m_countToSpeak = true;
        m_countPause->start(kCountPauseMs);
    });
    UseFind(m_find);
    // F3 anywhere in the window while the field is shown.
    auto* next = new QShortcut(QKeySequence(Qt::Key_F3), this);
    connect(next, &QShortcut::activated, this, [this] { GoTo(true); });
    auto* previous = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3), this);
    connect(previous, &QShortcut::activated, this, [this] { GoTo(false); });
    hide();
}

FindBar::~FindBar() = default;

void FindBar::Open()
{
    if (isHidden()) {
        show();
        raise();
        MakeIndexedFind();
        SetFindText(m_field->text());
        ShowCount();
    }
    // Focused for no reason that makes the field select its text itself,
    // and selected after: a screen reader that hears of the field's caret
    // before its focus takes the field for one already focused, and
    // announces no field at all. An empty field has nothing to select.
    m_field->setFocus(Qt::OtherFocusReason);
    if (!m_field->text().isEmpty())
        m_field->selectAll();
}

void FindBar::Close()
{
    hide();
    // A closed field counts nothing while the tree changes.
    SetFindText(QString());
    m_moved = false;
    m_countToSpeak = false;
    m_countPause->stop();
    m_tree.setFocus(Qt::OtherFocusReason);
}

void FindBar::SetUnavailable(const QString& text, const QString& why)
{
    m_unavailable = text;
    m_count->setToolTip(why);
    m_find->SetText(QString());
    ShowCount();
}

void FindBar::UseIndexedFind(std::function<std::unique_ptr<IndexedFind>()> make)
{
    m_makeIndexed = std::move(make);
}

void FindBar::MakeIndexedFind()
{
    if (!m_makeIndexed)
        return;
    std::unique_ptr<IndexedFind> indexed = std::exchange(m_makeIndexed, nullptr)();
    if (const QString why = indexed->UnavailableReason(); !why.isEmpty()) {
        SetUnavailable(tr("Find unavailable: no find index"), tr("Find unavailable: %1").arg(why));
        return;
    }
    UseFind(indexed.release());
}

void FindBar::SetFindText(const QString& text)
{
    if (m_unavailable.isEmpty())
        m_find->SetText(text);
}

bool FindBar::IsCounted() const
{
    return m_find->IsCounted();
}

void FindBar::GoTo(bool forward)
{
    if (m_field->text().isEmpty() || !m_unavailable.isEmpty())
        return;
    const bool first = !m_moved;
    m_moved = true;
    const bool found = m_find->GoTo(m_tree.Selected(), forward, first);
    ShowCount();
    // The field keeps the focus, so a screen reader hears nothing of the
    // tree: the company found is said with where it is and which match.
    m_countToSpeak = false;
    m_countPause->stop();
    TTreeNode* node = m_tree.Selected();
    if (!found || !node) {
        Announcer::Say(this, m_count->text());
        return;
    }
    QStringList words;
    for (const TTreeNode* up = node; up; up = up->Parent())
        words << up->Text();
    words << m_count->text();
    Announcer::Say(this, words.join(QStringLiteral(", ")));
}

void FindBar::SpeakCountWhenDone()
{
    if (!m_countToSpeak || m_countPause->isActive() || m_find->Count() < 0)
        return;
    m_countToSpeak = false;
    Announcer::Say(this, m_count->text());
}

void FindBar::ShowCount()
{
    if (!m_unavailable.isEmpty()) {
        m_count->setText(m_unavailable);
        m_field->setAccessibleDescription(m_count->toolTip().isEmpty() ? m_unavailable : m_count->toolTip());
        return;
    }
    QString text;
    const int count = m_find->Count();
    if (m_field->text().isEmpty() || count < 0) {
        // Until the count is done the last one stands.
        if (!m_field->text().isEmpty())
            return;
    } else if (count == 0) {
        text = tr("No matches");
    } else if (const int position = m_moved ? m_find->PositionOf(m_tree.Selected()) : 0; position > 0) {
        text = tr("%1 of %2").arg(QLocale().toString(position), QLocale().toString(count));
    } else {
        text = count == 1 ? tr("1 match") : tr("%1 matches").arg(QLocale().toString(count));
    }
    m_count->setText(text);
    m_field->setAccessibleDescription(text);
}

bool FindBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Shift turns the direction round. Returning true keeps the key from the field itself.
            GoTo(!(key->modifiers() & Qt::ShiftModifier));
            return true;
        case Qt::Key_Escape:
            Close();
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}
