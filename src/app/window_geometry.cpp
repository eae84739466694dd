/*
 * Reads stored texts into a window rectangle, fits it to the screens at hand and tracks which
 * geometry is worth storing. place() picks the screen with the largest overlap or falls back to
 * the primary, then shrinks the size before it moves the rectangle, because the move works with
 * the final size. NormalGeometryTracker holds a candidate set by changed() and a confirmed
 * geometry: settle() turns the first into the second, and closing() falls back on the second.
 */
#include "app/window_geometry.h"

namespace windowgeometry {

namespace {

std::optional<int> number(const QString &text, int lowest) {
    if (text.isNull())
        return std::nullopt;
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    // toInt() also fails when the number overflows int. The range keeps later sums within int:
    // 32767 + 32767 is 65534.
    if (!ok || value < lowest || value > kLargestCoordinate)
        return std::nullopt;
    return value;
}

// `size` as large as `area` leaves room for inside `frame`, and at least the minimum size.
QSize fitted(QSize size, QRect area, QMargins frame) {
    const QSize room = area.size().shrunkBy(frame);
    // The minimum is applied last and so wins over the room: with room for 400x500 the result is
    // 480x560, larger than the area.
    return size.boundedTo(room).expandedTo(kMinimumSize);
}

// `geometry` moved so that it lies on `area` with its frame; a side that cannot is left at the area's
// left or top edge, where the title bar stays within reach.
QRect movedOnto(QRect geometry, QRect area, QMargins frame) {
    QRect outer = geometry.marginsAdded(frame);
    // Right comes before left, so left wins when both cannot hold. On an area from 0 to 799, a
    // frame 900 wide is first moved to start at -100, then back to 0. Bottom and top work the same
    // way.
    if (outer.right() > area.right())
        outer.moveRight(area.right());
    if (outer.left() < area.left())
        outer.moveLeft(area.left());
    if (outer.bottom() > area.bottom())
        outer.moveBottom(area.bottom());
    if (outer.top() < area.top())
        outer.moveTop(area.top());
    return outer.marginsRemoved(frame);
}

QRect centredOn(QSize size, QRect area, QMargins frame) {
    const QSize outer = size.grownBy(frame);
    const QPoint topLeft =
        area.topLeft() + QPoint((area.width() - outer.width()) / 2, (area.height() - outer.height()) / 2);
    // The frame's left and top lead from the outer corner back to the inner one. When the frame is
    // larger than the area the halved difference is negative, and movedOnto() brings the corner
    // back.
    return movedOnto(QRect(topLeft + QPoint(frame.left(), frame.top()), size), area, frame);
}

qint64 overlap(QRect a, QRect b) {
    const QRect common = a.intersected(b);
    return common.isEmpty() ? 0 : qint64(common.width()) * common.height();
}

bool isNormal(Qt::WindowStates states) {
    return !(states & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
}

} // namespace

std::optional<QRect> storedGeometry(const Stored &stored) {
    const auto x = number(stored.x, -kLargestCoordinate);
    const auto y = number(stored.y, -kLargestCoordinate);
    const auto width = number(stored.width, 1);
    const auto height = number(stored.height, 1);
    if (!x || !y || !width || !height)
        return std::nullopt;
    return QRect(*x, *y, *width, *height);
}

bool storedMaximized(const Stored &stored) {
    return stored.maximized == QLatin1String("true");
}

Placement place(const Stored &stored, const QList<QRect> &screens, QMargins frame) {
    const bool maximized = storedMaximized(stored);
    const std::optional<QRect> geometry = storedGeometry(stored);
    if (screens.isEmpty()) {
        const QRect unfitted = geometry.value_or(QRect(QPoint(0, 0), kDefaultSize));
        return {QRect(unfitted.topLeft(), unfitted.size().expandedTo(kMinimumSize)), maximized};
    }
    const QRect primary = screens.first();
    if (!geometry)
        return {centredOn(fitted(kDefaultSize, primary, frame), primary, frame), maximized};

    const QRect outer = geometry->marginsAdded(frame);
    const QRect *best = nullptr;
    qint64 bestOverlap = 0;
    for (const QRect &screen : screens) {
        const qint64 common = overlap(outer, screen);
        // Only a strictly larger overlap replaces the best, so a tie stays with the earlier
        // screen, and no overlap at all leaves `best` null.
        if (common > bestOverlap) {
            best = &screen;
            bestOverlap = common;
        }
    }
    if (!best)
        return {centredOn(fitted(geometry->size(), primary, frame), primary, frame), maximized};
    const QRect resized(geometry->topLeft(), fitted(geometry->size(), *best, frame));
    return {movedOnto(resized, *best, frame), maximized};
}

void NormalGeometryTracker::changed(QRect geometry, Qt::WindowStates states) {
    if (isNormal(states))
        m_unsettled = geometry;
    else
        m_unsettled.reset();
}

void NormalGeometryTracker::settle() {
    if (!m_unsettled)
        return;
    m_normal = *m_unsettled;
    m_unsettled.reset();
}

Placement NormalGeometryTracker::closing(QRect geometry, Qt::WindowStates states) const {
    // The current geometry is taken without waiting for settle(), so a move just before closing is
    // stored too.
    if (isNormal(states))
        return {geometry, false};
    return {m_normal, states.testFlag(Qt::WindowMaximized) && !states.testFlag(Qt::WindowMinimized)};
}

} // namespace windowgeometry
