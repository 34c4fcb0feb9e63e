#pragma once

#include <QImage>
#include <QProcess>
#include <QPoint>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <optional>

// An X server of the test's own (Xvfb), so the real program runs under a
// real window system without a window manager: windows keep exactly the
// geometry the program gives them, with no frame. The server picks a free
// display number itself (-displayfd), so parallel runs never collide; it is
// ended when the object goes.
class VirtualDisplay {
public:
    struct Window {
        QString id;       // as xwininfo prints it, e.g. 0x200004
        QRect geometry;   // absolute, on the root window
        bool viewable = false;
    };

    // Whether Xvfb and the X tools the tests use are installed.
    static bool Available(QString* missing = nullptr);

    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // Empty when the server could not be started; Error() then says why.
    bool IsRunning() const { return !m_display.isEmpty(); }
    QString Error() const { return m_error; }
    // ":N", for DISPLAY.
    QString Display() const { return m_display; }

    // The window whose title is name, if one exists.
    std::optional<Window> FindWindow(const QString& name) const;
    // Every window of the screen, as xwininfo prints the tree (for failure reports).
    QString WindowTree() const;
    // Whether the window is a direct child of the root window.
    bool IsTopLevel(const QString& id) const;
    // A user's input through the XTEST extension (xdotool), as a real mouse
    // and keyboard would give it: a left click at a point of the screen, a
    // key combination such as "ctrl+a", and text typed key by key.
    // Each returns false when the tool failed.
    bool Click(const QPoint& point) const;
    // Gives the window the keyboard focus, as a window manager would.
    bool Focus(const QString& id) const;
    bool Key(const QString& keys) const;
    bool Type(const QString& text) const;

    // The whole screen; saved to path as well when path is not empty.
    QImage Screenshot(const QString& path = {}) const;

private:
    QString RunTool(const QString& program, const QStringList& arguments) const;
    bool RunInput(const QStringList& arguments) const;

    QProcess m_server;
    QString m_display;
    QString m_error;
};
