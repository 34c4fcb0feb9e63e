#include "platform/controls/TDBNavigator.h"

#include "platform/controls/NavigatorGlyphs.h"
#include "platform/data/TDataSource.h"
#include "platform/gui/MessageDialog.h"
#include "platform/gui/TApplication.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QToolButton>
#include <algorithm>

TDBNavigator::TDBNavigator(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (TNavigateBtn kind : { nbInsert, nbDelete, nbEdit, nbPost, nbCancel }) {
        auto* button = new QToolButton(this);
        button->setObjectName(QStringLiteral("nb%1").arg(int(kind)));
        button->setIconSize(QSize(12, 12));
        button->setToolTip(Hint(kind));
        button->setAccessibleName(Hint(kind));
        // The bar's own size decides: 130x20 must hold five buttons.
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        // A click leaves the focus where it was (in the edit being typed
        // into); Tab reaches one button only (see UpdateTabStop).
        button->setFocusPolicy(Qt::NoFocus);
        button->installEventFilter(this);
        connect(button, &QToolButton::clicked, this, [this, kind] { BtnClick(kind); });
        layout->addWidget(button);
        m_buttons[kind] = button;
    }
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    resize(130, 20);
    UpdateGlyphs();
    UpdateButtons();
}

void TDBNavigator::UpdateGlyphs()
{
    for (TNavigateBtn kind : { nbInsert, nbDelete, nbEdit, nbPost, nbCancel })
        UpdateGlyph(kind);
}

void TDBNavigator::UpdateGlyph(TNavigateBtn kind)
{
    QToolButton* button = m_buttons[kind];
    button->setIcon(NavigatorGlyphs::Icon(kind, button->palette().color(QPalette::Button)));
}

TDBNavigator::~TDBNavigator() = default;

QString TDBNavigator::Hint(TNavigateBtn button)
{
    switch (button) {
    case nbInsert:
        return QStringLiteral("Insert record");
    case nbDelete:
        return QStringLiteral("Delete record");
    case nbEdit:
        return QStringLiteral("Edit record");
    case nbPost:
        return QStringLiteral("Post edit");
    case nbCancel:
        return QStringLiteral("Cancel edit");
    }
    return {};
}

void TDBNavigator::SetDataSource(TDataSource* dataSource)
{
    // Binding the same source again stops here, or each signal would be connected twice.
    if (!m_link.Rebind(dataSource))
        return;
    if (dataSource) {
        m_link.Keep(connect(dataSource, &TDataSource::StateChanged, this, &TDBNavigator::UpdateButtons));
        // Emptiness changes with the record: after the first insert or the last delete.
        m_link.Keep(connect(dataSource, &TDataSource::DataChanged, this, &TDBNavigator::UpdateButtons));
        // Qt clears QPointers before it emits destroyed, so UpdateButtons already finds no source
        // and disables everything.
        m_link.Keep(connect(dataSource, &QObject::destroyed, this, &TDBNavigator::UpdateButtons));
    }
    UpdateButtons();
}

void TDBNavigator::SetVisibleButtons(const TButtonSet& buttons)
{
    m_visible = buttons;
    for (TNavigateBtn kind : { nbInsert, nbDelete, nbEdit, nbPost, nbCancel })
        m_buttons[kind]->setVisible(m_visible.count(kind) > 0);
    UpdateTabStop();
}

bool TDBNavigator::Usable(int index) const
{
    // The range test comes first, as m_tabStop may be -1 and must not index the array. The set is
    // asked rather than isVisible(), which is false for every button while the window is hidden.
    return index >= nbInsert && index <= nbCancel && m_buttons[index]->isEnabled()
        && m_visible.count(static_cast<TNavigateBtn>(index)) > 0;
}

void TDBNavigator::UpdateTabStop()
{
    // The bar is one stop in the window's tab order: Tab lands on one usable
    // button (the last one chosen, while it stays usable), and the arrow keys
    // move between the buttons.
    if (!Usable(m_tabStop)) {
        // The scan takes the first usable button from the left. After a post the stop may still be
        // nbPost (3), now disabled; it goes to -1 and then to nbInsert (0) if that is shown and
        // enabled.
        m_tabStop = -1;
        for (int index = nbInsert; index <= nbCancel && m_tabStop < 0; ++index) {
            if (Usable(index))
                m_tabStop = index;
        }
    }
    for (int index = nbInsert; index <= nbCancel; ++index)
        m_buttons[index]->setFocusPolicy(index == m_tabStop ? Qt::TabFocus : Qt::NoFocus);
}

bool TDBNavigator::eventFilter(QObject* watched, QEvent* event)
{
    const auto* button = qobject_cast<QToolButton*>(watched);
    const int index = int(std::find(m_buttons.begin(), m_buttons.end(), button) - m_buttons.begin());
    // A button's new palette or style (a dark desktop, a style sheet): its
    // glyph stands out from its new face.
    if (index <= nbCancel && (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange))
        UpdateGlyph(static_cast<TNavigateBtn>(index));
    if (event->type() != QEvent::KeyPress || index > nbCancel)
        return QWidget::eventFilter(watched, event);
    switch (static_cast<QKeyEvent*>(event)->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right: {
        const int step = static_cast<QKeyEvent*>(event)->key() == Qt::Key_Right ? 1 : -1;
        for (int next = index + step; next >= nbInsert && next <= nbCancel; next += step) {
            if (Usable(next)) {
                m_tabStop = next;
                UpdateTabStop();
                m_buttons[next]->setFocus(Qt::TabFocusReason);
                break;
            }
        }
        return true;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
        m_buttons[index]->click();
        return true;
    default:
        return QWidget::eventFilter(watched, event);
    }
}

void TDBNavigator::UpdateButtons()
{
    // A source that is off counts as having no data set, which leaves every button disabled below.
    TDataSet* dataSet = DataSource() && DataSource()->State() != TDataSetState::dsInactive
        ? DataSource()->DataSet()
        : nullptr;
    const bool canModify = dataSet && dataSet->CanModify();
    const bool editing = dataSet
        && (dataSet->State() == TDataSetState::dsEdit || dataSet->State() == TDataSetState::dsInsert);
    const bool empty = !dataSet || dataSet->IsEmpty();

    // If the data set can be modified, Insert stays enabled during an edit, while Edit gives way
    // to Post and Cancel. On an empty set being browsed, Insert and Edit are on but Delete is not.
    m_buttons[nbInsert]->setEnabled(canModify);
    m_buttons[nbDelete]->setEnabled(canModify && !empty);
    m_buttons[nbEdit]->setEnabled(canModify && !editing);
    m_buttons[nbPost]->setEnabled(canModify && editing);
    m_buttons[nbCancel]->setEnabled(canModify && editing);
    UpdateTabStop();
}

void TDBNavigator::BtnClick(TNavigateBtn button)
{
    // The button's enabled state is not looked at, so a direct call can ask for something the data
    // set refuses; an error it throws is caught below.
    if (!DataSource() || DataSource()->State() == TDataSetState::dsInactive)
        return;
    // The confirmation runs a nested event loop; the data set may go meanwhile.
    QPointer<TDataSet> dataSet = DataSource()->DataSet();
    // Qt does not support exceptions leaving a slot, so they are all caught here.
    try {
        switch (button) {
        case nbInsert:
            dataSet->Insert();
            break;
        case nbDelete: {
            if (m_confirmDelete) {
                MessageDialog::Options options;
                options.icon = QMessageBox::Question;
                options.buttons = QMessageBox::Ok | QMessageBox::Cancel;
                options.defaultButton = QMessageBox::Ok;
                options.escapeButton = QMessageBox::Cancel;
                options.owner = window();
                // The pointer is tested after the box closes: the delete goes on only after Ok and
                // with the data set still there.
                if (MessageDialog::Show(QStringLiteral("Confirm"), QStringLiteral("Delete record?"), options)
                    != QMessageBox::Ok
                    || !dataSet)
                    break;
            }
            dataSet->Delete();
            break;
        }
        case nbEdit:
            dataSet->Edit();
            break;
        case nbPost:
            dataSet->Post();
            break;
        case nbCancel:
            dataSet->Cancel();
            break;
        }
    } catch (...) {
        TApplication::HandleCurrentException(this);
    }
}
