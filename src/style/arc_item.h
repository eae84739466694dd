#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

// A round-capped arc along the inside of the item, painted antialiased into a texture: the progress
// indicators' drawing. Angles are in degrees, clockwise, with 0 at the top; a sweep of 0 draws nothing.
// One small texture and the scene graph's plain texture material: no path geometry to triangulate at
// each frame of an animation and no multisampled layer.
class ArcItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(Arc)
    Q_PROPERTY(qreal startAngle READ startAngle WRITE setStartAngle NOTIFY startAngleChanged)
    Q_PROPERTY(qreal sweepAngle READ sweepAngle WRITE setSweepAngle NOTIFY sweepAngleChanged)
    Q_PROPERTY(qreal strokeWidth READ strokeWidth WRITE setStrokeWidth NOTIFY strokeWidthChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
    explicit ArcItem(QQuickItem *parent = nullptr);

    qreal startAngle() const { return m_start; }
    void setStartAngle(qreal degrees);
    qreal sweepAngle() const { return m_sweep; }
    void setSweepAngle(qreal degrees);
    qreal strokeWidth() const { return m_strokeWidth; }
    void setStrokeWidth(qreal width);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);

    void paint(QPainter *painter) override;

signals:
    void startAngleChanged();
    void sweepAngleChanged();
    void strokeWidthChanged();
    void colorChanged();

private:
    qreal m_start = 0;
    qreal m_sweep = 0;
    qreal m_strokeWidth = 4;
    QColor m_color = Qt::black;
};
