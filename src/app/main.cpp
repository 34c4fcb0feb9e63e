#include "app/Unit1.h"
#include "platform/application/PasswordDialog.h"
#include "platform/application/TApplication.h"
#include "platform/application/TQtApplication.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <cstdio>
#include <cstdlib>

namespace {

// Qt ends the process with a terse fatal error when the window system cannot
// be reached; say what is wrong and how to get a display instead.
bool displayAvailable()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("xcb") && !platform.startsWith("wayland"))
        return true;  // offscreen, vnc, ...: the platform was chosen on purpose
    return !qgetenv("DISPLAY").isEmpty() || !qgetenv("WAYLAND_DISPLAY").isEmpty();
}

} // namespace

int main(int argc, char** argv)
{
    if (!displayAvailable()) {
        std::fprintf(stderr,
            "customer-tree: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
            "Run it in a graphical session, or under a virtual display:\n"
            "    xvfb-run -a %s\n",
            argv[0]);
        return EXIT_FAILURE;
    }

    TQtApplication qtApplication(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("customer-tree"));
    QGuiApplication::setDesktopFileName(QStringLiteral("customer-tree"));
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/images/customer-tree.svg")));
    // A database server that wants a password nothing else supplies asks for it.
    PasswordDialog::Install();
    TApplication application;
    try {
        application.CreateForm(Form1);
    } catch (...) {
        TApplication::ShowStartupException();
        return EXIT_FAILURE;
    }
    return application.Run();
}
