/*
 * Passes events on to Qt and turns an exception escaping a handler into a report, returning false
 * for that event.
 */
#include "platform/application/TQtApplication.h"

#include "platform/application/TApplication.h"

TQtApplication::TQtApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
}

bool TQtApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        TApplication::HandleCurrentException(receiver);
        return false;
    }
}
