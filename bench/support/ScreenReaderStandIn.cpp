// Stands in for a screen reader on the accessibility bus: it registers for
// the events a screen reader listens to, so that Qt's AT-SPI bridge in the
// program under test sends them as it would with one running, and stays
// until it is ended. Prints "listening" once registered.
//
//   screen-reader-stand-in      (in a session bus, see bench/run)
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QDBusMessage address = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus"),
        QStringLiteral("GetAddress")));
    if (address.type() != QDBusMessage::ReplyMessage || address.arguments().isEmpty()) {
        std::fprintf(stderr, "no accessibility bus: %s\n", qPrintable(address.errorMessage()));
        return 1;
    }
    QDBusConnection bus =
        QDBusConnection::connectToBus(address.arguments().constFirst().toString(), QStringLiteral("a11y"));
    if (!bus.isConnected()) {
        std::fprintf(stderr, "cannot connect to the accessibility bus\n");
        return 1;
    }
    // What a screen reader asks for: object, window and focus events.
    for (const char* event : {"object:", "window:", "focus:"}) {
        QDBusMessage registration = QDBusMessage::createMethodCall(
            QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/registry"),
            QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("RegisterEvent"));
        registration << QString::fromLatin1(event);
        const QDBusMessage reply = bus.call(registration);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            std::fprintf(stderr, "cannot register %s: %s\n", event, qPrintable(reply.errorMessage()));
            return 1;
        }
    }
    std::printf("listening\n");
    std::fflush(stdout);
    return application.exec();
}
