#include "BenchWindowApplication.h"

#include "platform/gui/MessageDialog.h"

BenchWindowApplication::BenchWindowApplication(int& argc, char** argv)
    : m_qtApplication(argc, argv)
{
    MessageDialog::SetTestMode(true);
}

bool BenchWindowApplication::ChoosePlatform()
{
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return true;
}
