#pragma once

#include <QLabel>

// A static caption. With AutoSize (the default) it takes exactly the size its
// text needs in its font, whatever width and height it is given, so no
// caption is cut when the font is substituted; its top-left corner stays put.
class TLabel : public QLabel {
    Q_OBJECT
public:
    explicit TLabel(QWidget* parent = nullptr);
    explicit TLabel(const QString& caption, QWidget* parent = nullptr);

    QString Caption() const { return text(); }
    void SetCaption(const QString& caption);
    bool AutoSize() const { return m_autoSize; }
    void SetAutoSize(bool autoSize);

protected:
    void changeEvent(QEvent* event) override;

private:
    void AdjustBounds();

    bool m_autoSize = true;
};
