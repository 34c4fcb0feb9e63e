#pragma once

#include <QLabel>

class QTimer;

// The line under the navigator that tells the user what happened without
// their asking (another user changed the record being edited, an undo, a
// reading of other users' changes that failed): shown for a while, spoken
// to a screen reader, then hidden.
class NoticeLabel : public QLabel {
    Q_OBJECT
public:
    explicit NoticeLabel(QWidget* parent);

    void Show(const QString& text);

    // How long a line stays (8 s; tests set less).
    static void SetDuration(int ms);

private:
    QTimer* m_hide = nullptr;
};
