#include "app/NoticeLabel.h"

#include "platform/controls/Announcer.h"

#include <QTimer>

namespace {

int g_durationMs = 8000;

} // namespace

void NoticeLabel::SetDuration(int ms)
{
    g_durationMs = ms;
}

NoticeLabel::NoticeLabel(QWidget* parent)
    : QLabel(parent)
    , m_hide(new QTimer(this))
{
    setObjectName(QStringLiteral("ChangeNotice"));
    setWordWrap(true);
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::ToolTipBase);
    setForegroundRole(QPalette::ToolTipText);
    setAccessibleName(QStringLiteral("Change notice"));
    hide();
    m_hide->setSingleShot(true);
    connect(m_hide, &QTimer::timeout, this, &QLabel::hide);
}

void NoticeLabel::Show(const QString& text)
{
    setText(text);
    show();
    raise();
    // A label that shows is not spoken by itself.
    Announcer::Say(this, text);
    m_hide->start(g_durationMs);
}
