#include "platform/controls/TForm.h"

#include "platform/application/TApplication.h"

#include <QShowEvent>
#include <QTimer>

TForm::TForm(QWidget* parent)
    : QWidget(parent)
{
}

TForm::~TForm() = default;

void TForm::SetBounds(int left, int top, int width, int height)
{
    m_bounds = QRect(left, top, width, height);
    m_hasBounds = true;
    ApplyBounds();
}

void TForm::ApplyBounds()
{
    if (!m_hasBounds)
        return;
    // The frame is known only once the window system has framed the window;
    // until then it counts as none.
    const QSize frame = isVisible() ? frameGeometry().size() - geometry().size() : QSize(0, 0);
    move(m_bounds.topLeft());  // a window's position is that of its frame
    resize(m_bounds.size() - frame);
}

void TForm::SetActiveControl(QWidget* control)
{
    m_activeControl = control;
    if (control && isVisible())
        control->setFocus(Qt::OtherFocusReason);
}

void TForm::DoCreate()
{
    if (!OnCreate)
        return;
    try {
        OnCreate(this);
    } catch (...) {
        TApplication::HandleCurrentException(this);
    }
}

void TForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    if (m_activeControl)
        m_activeControl->setFocus(Qt::OtherFocusReason);
    // Once the window manager has put its frame around the window, fit the
    // outer size to the bounds.
    QTimer::singleShot(0, this, [this] {
        if (isVisible() && frameGeometry().size() != m_bounds.size())
            ApplyBounds();
    });
}
