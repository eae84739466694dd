/*
 * Paints a round-capped arc whose angles, width and colour are properties; a setter that changes
 * its value notifies and then schedules a repaint, which ends in paint().
 */
#include "style/arc_item.h"

#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

ArcItem::ArcItem(QQuickItem *parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void ArcItem::setStartAngle(qreal degrees) {
    if (qFuzzyCompare(m_start, degrees))
        return;
    m_start = degrees;
    emit startAngleChanged();
    update();
}

void ArcItem::setSweepAngle(qreal degrees) {
    if (qFuzzyCompare(m_sweep, degrees))
        return;
    m_sweep = degrees;
    emit sweepAngleChanged();
    update();
}

void ArcItem::setStrokeWidth(qreal width) {
    if (qFuzzyCompare(m_strokeWidth, width))
        return;
    m_strokeWidth = width;
    emit strokeWidthChanged();
    update();
}

void ArcItem::setColor(const QColor &color) {
    if (m_color == color)
        return;
    m_color = color;
    emit colorChanged();
    update();
}

void ArcItem::paint(QPainter *painter) {
    // More than a full turn adds nothing. In drawArc's units, start 0 and sweep 90 become 1440 and
    // -1440: from the top clockwise to three o'clock.
    const qreal sweep = std::clamp(m_sweep, qreal(-360), qreal(360));
    if (std::abs(sweep) < 0.01 || m_strokeWidth <= 0 || m_color.alpha() == 0)
        return;
    // The pen is centred on its path, so half its width is kept free: a 40 by 40 item with stroke
    // 4 gets a 36 by 36 circle and nothing is cut off.
    const qreal inset = m_strokeWidth / 2;
    const QRectF circle = QRectF(0, 0, width(), height()).adjusted(inset, inset, -inset, -inset);
    if (circle.width() <= 0 || circle.height() <= 0)
        return;
    painter->setRenderHint(QPainter::Antialiasing);
    QPen pen(m_color, m_strokeWidth);
    pen.setCapStyle(Qt::RoundCap);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    // QPainter counts in sixteenths of a degree, anticlockwise from three o'clock.
    painter->drawArc(circle, qRound((90 - m_start) * 16), qRound(-sweep * 16));
}
