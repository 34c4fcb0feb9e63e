#pragma once

class QObject;

// Where an error goes that escapes a handler the event loop called (nothing
// may cross the loop). Parts below the GUI report through here; the GUI's
// application object hands its standard error box in when it starts. Without
// one, the error's message goes to the error stream and nothing else.
namespace EventErrorReport {

using Handler = void (*)(QObject* sender);

// Call inside a catch block: hands the error being handled to the handler.
// Never throws.
void Current(QObject* sender);

// The handler for the errors reported from now on (nullptr: the error stream).
void SetHandler(Handler handler);

} // namespace EventErrorReport
