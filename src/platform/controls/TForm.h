#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>
#include <functional>

class QSessionManager;

using TNotifyEvent = std::function<void(QObject* Sender)>;
using TCloseQueryEvent = std::function<void(QObject* Sender, bool& CanClose)>;

// Base of the program's windows. Bounds are the outer rectangle, frame
// included, as the window system places it; the client area is what remains
// inside the frame once the window is shown. OnCreate runs from DoCreate(),
// which a form calls at the end of its constructor; its errors are reported
// by the application's standard error box and the form is still created.
// Every way of closing the form (its close button, the window manager, Alt+F4,
// the application quitting, the session ending) first asks OnCloseQuery,
// which may keep the form open; an error it raises is reported and keeps the
// form open too.
class TForm : public QWidget {
    Q_OBJECT
public:
    explicit TForm(QWidget* parent = nullptr);
    ~TForm() override;

    QString Caption() const { return windowTitle(); }
    void SetCaption(const QString& caption) { setWindowTitle(caption); }

    // Left, top, outer width and outer height, frame included.
    void SetBounds(int left, int top, int width, int height);
    QRect Bounds() const { return m_bounds; }

    // The control that has the focus when the form is shown.
    QWidget* ActiveControl() const { return m_activeControl; }
    void SetActiveControl(QWidget* control);

    // Whether the form may close now, as OnCloseQuery decides.
    bool CloseQuery();

    TNotifyEvent OnCreate;
    TCloseQueryEvent OnCloseQuery;

protected:
    void DoCreate();
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void ApplyBounds();
    void CommitData(QSessionManager& manager);

    QRect m_bounds;
    bool m_hasBounds = false;
    QPointer<QWidget> m_activeControl;
};
