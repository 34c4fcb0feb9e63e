#pragma once

#include "platform/application/Exception.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

// Called instead of the standard error box when set (tests record errors
// with it).
using TExceptionEvent = std::function<void(QObject* Sender, const Exception& E)>;

// The program's application object: its title, its forms and message loop,
// the standard error box for errors raised while an event is handled, and the
// start-up error box. The global Application points to the newest one. The
// Qt application (TQtApplication) must exist before it and outlive it.
class TApplication : public QObject {
    Q_OBJECT
public:
    explicit TApplication(QObject* parent = nullptr);
    ~TApplication() override;

    // The program file's name without folder and without everything from
    // its first full stop on, every character after the first in lower case.
    QString Title() const;
    static QString TitleFromFileName(const QString& filePath);

    // Call inside a catch block: reports the error being handled. EAbort is
    // silent; other errors go to OnException when set, else to the standard
    // error box. Errors that are no Exception are reported as one.
    void HandleException(QObject* Sender);
    // As HandleException, through the global Application when there is one,
    // else straight to the standard error box. Never throws.
    static void HandleCurrentException(QObject* Sender);
    // The standard error box: the message (with a closing full stop where it
    // ends in a character after the full stop), an error icon, the title as
    // caption.
    void ShowException(const Exception& E);
    static QString ErrorBoxText(const QString& message);

    TExceptionEvent OnException;

    // Creates a form owned by the application; the first one created is the
    // main form, shown by Run(). Errors of the form's constructor propagate
    // (reference is then left as it was).
    template <class TFormClass>
    void CreateForm(TFormClass*& reference)
    {
        auto form = std::make_unique<TFormClass>();
        reference = form.get();
        if (!m_mainForm)
            m_mainForm = form.get();
        m_forms.push_back(std::move(form));
    }
    QWidget* MainForm() const { return m_mainForm; }
    // Shows the main form and runs the message loop until it is closed;
    // returns the loop's exit code.
    int Run();

    // The box for an error that escaped start-up: "Application Error", error
    // icon, task-modal with no owner, StartupErrorText as its text. The caller
    // then ends the program with exit code 1.
    static void ShowStartupException(const Exception& E);
    // The same for whatever is being handled; call inside a catch block.
    static void ShowStartupException();
    // "Exception <class> in module <program file> at <offset>.\n<message>",
    // the offset being the raising code's address relative to the program's
    // load address as eight upper-case hexadecimal digits, and the message
    // ending in a full stop unless it is empty.
    static QString StartupErrorText(const Exception& E);
    static QString StartupErrorText(const QString& className, const QString& moduleName, quintptr offset,
        const QString& message);
    // The address relative to the load address of the module holding it.
    static quintptr RelativeAddress(const void* address);
    // The program file's name without folder.
    static QString ModuleName();

private:
    std::vector<std::unique_ptr<QWidget>> m_forms;
    QPointer<QWidget> m_mainForm;
    TApplication* m_previous;  // restored when this one goes (a test may nest one)
};

// The application object of the running program, nullptr when there is none.
extern TApplication* Application;
