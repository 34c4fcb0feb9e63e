#pragma once

#include <QIcon>
#include <QObject>
#include <QSize>
#include <vector>

// An ordered list of same-sized images, looked up by index.
class TImageList : public QObject {
    Q_OBJECT
public:
    explicit TImageList(QObject* parent = nullptr, QSize size = QSize(16, 16));

    QSize Size() const { return m_size; }
    int Count() const { return static_cast<int>(m_images.size()); }
    int Add(const QIcon& image);  // returns the new image's index
    QIcon Get(int index) const;   // a null icon when out of range

signals:
    void Changed();

private:
    QSize m_size;
    std::vector<QIcon> m_images;
};
