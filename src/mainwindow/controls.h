// The two control kinds that Qt has no direct widget for: the framed rectangle of the panels
// and the picture canvas.
#pragma once

#include <QColor>
#include <QFrame>
#include <QPixmap>
#include <QWidget>
#include <functional>

namespace hv {

// A framed rectangle: a fill colour and a one-pixel border.
class Rectangle : public QFrame {
    Q_OBJECT
public:
    explicit Rectangle(QWidget* parent = nullptr);
    void setFillColor(const QColor& color);
    void setBorderColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_fill = Qt::white;
    QColor m_border = Qt::black;
};

// A picture canvas: shows one picture at its top-left corner (nothing when it has none) and
// reports a mouse-down with the click's position.
class Canvas : public QWidget {
    Q_OBJECT
public:
    explicit Canvas(QWidget* parent = nullptr);
    void setBackdrop(const QPixmap& picture);  // a null pixmap shows nothing
    QPixmap backdrop() const { return m_picture; }
    // The mouse-down handler; its result tells whether the click was handled.
    void setMouseDownHandler(std::function<bool(Canvas*, int, int)> handler);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QPixmap m_picture;
    std::function<bool(Canvas*, int, int)> m_mouseDown;
};

} // namespace hv
