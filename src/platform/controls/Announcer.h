#pragma once

#include <QString>
#include <QWidget>

// Says a short message to a screen reader: "expanded", "3 matches", "Record
// saved". Qt 6.8 and later have an announcement event for it. Before that,
// Qt's bridge to assistive technology passes on names, focus, selection and
// text but no announcement, so the message becomes the name of an object
// with the notification role that is shown again for each message: screen
// readers speak a notification when it shows. The object has no size and
// paints nothing, so the window looks the same with or without it.
//
// One per window, made when first needed (For), and only while assistive
// technology listens: without one, Say does nothing at all.
class Announcer : public QWidget {
    Q_OBJECT
public:
    // Says text, from the window of widget.
    static void Say(QWidget* widget, const QString& text);
    // The window's announcer (made on first use).
    static Announcer* For(QWidget* widget);

    explicit Announcer(QWidget* window);

    // The last message said.
    QString LastMessage() const { return m_last; }
    void Announce(const QString& text);

private:
    QString m_last;
};
