#pragma once

#include "platform/gui/TApplication.h"
#include "platform/gui/TQtApplication.h"

// The program's application objects, for a benchmark of the real window:
// offscreen unless another platform was chosen, and message boxes that never
// wait for a user. One for the whole run, made first thing in main.
class BenchWindowApplication {
public:
    BenchWindowApplication(int& argc, char** argv);

private:
    // Chooses the platform before Qt starts: runs as the first member is made.
    static bool ChoosePlatform();

    bool m_platformChosen = ChoosePlatform();
    TQtApplication m_qtApplication;
    TApplication m_application;
};
