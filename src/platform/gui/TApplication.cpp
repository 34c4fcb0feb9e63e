#include "platform/gui/TApplication.h"

#include "platform/application/CurrentException.h"
#include "platform/application/EventErrorReport.h"
#include "platform/gui/MessageDialog.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <dlfcn.h>

TApplication* Application = nullptr;

TApplication::TApplication(QObject* parent)
    : QObject(parent)
    , m_previous(Application)
{
    Application = this;
    EventErrorReport::SetHandler(&TApplication::HandleCurrentException);
}

TApplication::~TApplication()
{
    // Forms go before the application object they report errors to.
    while (!m_forms.empty())
        m_forms.pop_back();
    if (Application == this)
        Application = m_previous;
}

QString TApplication::Title() const
{
    return TitleFromFileName(QCoreApplication::instance() ? QCoreApplication::applicationFilePath()
                                                          : QFile::symLinkTarget(QStringLiteral("/proc/self/exe")));
}

QString TApplication::TitleFromFileName(const QString& filePath)
{
    QString name = QFileInfo(filePath).fileName();
    const qsizetype stop = name.indexOf(QLatin1Char('.'));
    if (stop >= 0)
        name.truncate(stop);
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

void TApplication::HandleException(QObject* Sender)
{
    WithCurrentException([&](const Exception& e) {
        if (OnException)
            OnException(Sender, e);
        else
            ShowException(e);
    });
}

void TApplication::HandleCurrentException(QObject* Sender)
{
    try {
        if (Application) {
            Application->HandleException(Sender);
        } else {
            WithCurrentException([](const Exception& e) {
                TApplication standIn;
                standIn.ShowException(e);
            });
        }
    } catch (...) {
        // Reporting failed (an OnException hook raised): nothing may escape
        // into the event loop, so the last resort is the error stream.
        std::fputs("customer-tree: an error could not be reported\n", stderr);
    }
}

QString TApplication::ErrorBoxText(const QString& message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void TApplication::ShowException(const Exception& E)
{
    MessageDialog::Options options;
    options.icon = QMessageBox::Critical;
    options.buttons = QMessageBox::Ok;
    options.owner = QApplication::activeWindow();
    MessageDialog::Show(Title(), ErrorBoxText(E.Message()), options);
}

int TApplication::Run()
{
    if (m_mainForm)
        m_mainForm->show();
    if (!QCoreApplication::instance())
        return 1;
    for (;;) {
        const int code = QCoreApplication::exec();
        // QCoreApplication::exit ends the loop with the main form still open:
        // it gets its say as on any close, and keeping it open keeps the
        // program running.
        if (!m_mainForm || !m_mainForm->isVisible() || m_mainForm->close())
            return code;
    }
}

void TApplication::ShowStartupException(const Exception& E)
{
    MessageDialog::Options options;
    options.icon = QMessageBox::Critical;
    options.buttons = QMessageBox::Ok;
    MessageDialog::Show(QStringLiteral("Application Error"), StartupErrorText(E), options);
}

void TApplication::ShowStartupException()
{
    WithCurrentException([](const Exception& e) { ShowStartupException(e); });
}

QString TApplication::StartupErrorText(const Exception& E)
{
    return StartupErrorText(E.ClassName(), ModuleName(), RelativeAddress(E.Address()), E.Message());
}

QString TApplication::StartupErrorText(const QString& className, const QString& moduleName, quintptr offset,
    const QString& message)
{
    QString shown = message;
    if (!shown.isEmpty() && !shown.endsWith(QLatin1Char('.')))
        shown += QLatin1Char('.');
    const QString address = QString::number(offset, 16).toUpper().rightJustified(8, QLatin1Char('0'));
    // One multi-argument arg(): a "%1" inside the message stays as it is.
    return QStringLiteral("Exception %1 in module %2 at %3.\n%4").arg(className, moduleName, address, shown);
}

quintptr TApplication::RelativeAddress(const void* address)
{
    Dl_info info {};
    if (address && dladdr(address, &info) != 0 && info.dli_fbase)
        return reinterpret_cast<quintptr>(address) - reinterpret_cast<quintptr>(info.dli_fbase);
    return reinterpret_cast<quintptr>(address);
}

QString TApplication::ModuleName()
{
    const QString path = QCoreApplication::instance() ? QCoreApplication::applicationFilePath()
                                                      : QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    return QFileInfo(path).fileName();
}
