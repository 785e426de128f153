/*
 * Rectangle paints its whole area in a fill colour with a one-pixel border, and Canvas draws a
 * picture at its top-left corner and passes left clicks to a handler. Each setter stores its value
 * and calls update() so the next paint uses it.
 */
#include "mainwindow/controls.h"

#include <QMouseEvent>
#include <QPainter>

namespace hv {

Rectangle::Rectangle(QWidget* parent)
    : QFrame(parent)
{
}

void Rectangle::setFillColor(const QColor& color)
{
    m_fill = color;
    update();
}

void Rectangle::setBorderColor(const QColor& color)
{
    m_border = color;
    update();
}

void Rectangle::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_fill);
    painter.setPen(QPen(m_border, 1));
    painter.setBrush(Qt::NoBrush);
    // The shrink by one keeps the right and bottom border lines inside the widget, since a
    // one-pixel pen draws one pixel past the rectangle.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

Canvas::Canvas(QWidget* parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
}

void Canvas::setBackdrop(const QPixmap& picture)
{
    // The same picture again (the status is shown at every tick) needs no repaint.
    if (picture.cacheKey() == m_picture.cacheKey() && !picture.isNull())
        return;
    m_picture = picture;
    update();
}

void Canvas::setMouseDownHandler(std::function<bool(Canvas*, int, int)> handler)
{
    m_mouseDown = std::move(handler);
    // The pointing-hand cursor appears only while a handler is set.
    setCursor(m_mouseDown ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void Canvas::paintEvent(QPaintEvent*)
{
    if (m_picture.isNull())
        return;
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_picture);
}

void Canvas::mousePressEvent(QMouseEvent* event)
{
    if (m_mouseDown && event->button() == Qt::LeftButton) {
        const QPoint at = event->position().toPoint();
        // A handler answering false lets QWidget handle the press as usual.
        if (m_mouseDown(this, at.x(), at.y())) {
            event->accept();
            return;
        }
    }
    QWidget::mousePressEvent(event);
}

} // namespace hv
