#include "platform/gui/TQtApplication.h"

#include "platform/application/EventErrorReport.h"
#include "platform/gui/TApplication.h"

TQtApplication::TQtApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
    // Errors escaping a handler of the layers below the GUI get the box too.
    EventErrorReport::SetHandler(&TApplication::HandleCurrentException);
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
