#pragma once

#include <QApplication>

// The Qt application with a safety net: an error that escapes an event
// handler is caught in notify() and reported through TApplication's standard
// error box, so no exception ever crosses Qt's event loop.
class TQtApplication : public QApplication {
    Q_OBJECT
public:
    TQtApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};
