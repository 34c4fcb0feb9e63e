#include "platform/controls/TForm.h"

#include "platform/gui/TApplication.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QSessionManager>
#include <QShowEvent>
#include <QTimer>

TForm::TForm(QWidget* parent)
    : QWidget(parent)
{
    // Closing through the window manager, Alt+F4, QCoreApplication::quit and
    // closeAllWindows all arrive as a close event; a session that ends (the
    // user logs out) asks first, and only then stops the program.
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(application, &QGuiApplication::commitDataRequest, this, &TForm::CommitData);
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

bool TForm::CloseQuery()
{
    if (!OnCloseQuery)
        return true;
    bool canClose = true;
    try {
        OnCloseQuery(this, canClose);
    } catch (...) {
        TApplication::HandleCurrentException(this);
        return false;
    }
    return canClose;
}

void TForm::closeEvent(QCloseEvent* event)
{
    if (!CloseQuery()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void TForm::CommitData(QSessionManager& manager)
{
    if (!isVisible() || !OnCloseQuery)
        return;
    // Without leave to interact the form still asks: unsaved work is never
    // dropped unasked, and a box the session manager did not expect is the
    // lesser harm.
    const bool mayInteract = manager.allowsInteraction();
    const bool canClose = CloseQuery();
    if (mayInteract)
        manager.release();
    if (!canClose)
        manager.cancel();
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
