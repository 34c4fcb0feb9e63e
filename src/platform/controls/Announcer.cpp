#include "platform/controls/Announcer.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {

QAccessibleInterface* AnnouncerFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("Announcer") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Notification);
    return nullptr;
}

} // namespace

Announcer::Announcer(QWidget* window)
    : QWidget(window)
{
    static const bool installed = [] {
        QAccessible::installFactory(AnnouncerFactory);
        return true;
    }();
    Q_UNUSED(installed);
    setObjectName(QStringLiteral("Announcer"));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(0, 0, 0, 0);
    hide();
}

Announcer* Announcer::For(QWidget* widget)
{
    QWidget* window = widget->window();
    if (auto* existing = window->findChild<Announcer*>(QStringLiteral("Announcer"), Qt::FindDirectChildrenOnly))
        return existing;
    return new Announcer(window);
}

void Announcer::Say(QWidget* widget, const QString& text)
{
    if (!widget || !QAccessible::isActive() || text.isEmpty())
        return;
    For(widget)->Announce(text);
}

void Announcer::Announce(const QString& text)
{
    m_last = text;
    if (!QAccessible::isActive())
        return;
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    QAccessibleAnnouncementEvent event(window(), text);
    QAccessible::updateAccessibility(&event);
#else
    setAccessibleName(text);
    // Shown again for each message: hidden first, so that showing it tells
    // the screen reader, whose speech reads the new name.
    hide();
    show();
#endif
}
