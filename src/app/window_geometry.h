#pragma once

#include <QList>
#include <QMargins>
#include <QRect>
#include <QSize>
#include <QString>
#include <Qt>

#include <optional>

// Where the launcher's window opens: the geometry stored when it last closed, fitted to the screens there
// are now. Pure functions over values; the window itself is followed by app/window_keeper.h and the
// entries are read and written through utils/local_store.h.
namespace windowgeometry {

// The size of the window when nothing is stored, and the smallest it may be.
inline constexpr QSize kDefaultSize{1180, 760};
inline constexpr QSize kMinimumSize{480, 560};
// Window systems place windows within 16-bit coordinates: a stored position or size beyond this is not
// believed.
inline constexpr int kLargestCoordinate = 32767;

// The window's entries of the preference store, each as text, null when absent.
struct Stored {
    QString x, y, width, height, maximized;
};

// How the window shows: its normal (not maximised) geometry, the area inside the frame, and whether it is
// maximised over it.
struct Placement {
    QRect geometry;
    bool maximized = false;
    friend bool operator==(const Placement &, const Placement &) = default;
};

// The stored normal geometry: nothing when an entry is absent or not a whole number, a size is not
// positive, or a value lies beyond kLargestCoordinate either way.
std::optional<QRect> storedGeometry(const Stored &stored);
// True only for the text "true", as the store writes a flag.
bool storedMaximized(const Stored &stored);

// Where the window opens. `screens` holds the available area (without task bars) of every screen there is
// now, the primary first; `frame` is the window frame around the geometry as far as it is known (some
// systems tell it only once the window shows). Every size is fitted to its screen, shrunk as far as needed
// but never below kMinimumSize.
// - A stored geometry keeps its place when it lies on a screen, frame included; one partly off is moved
//   fully onto the screen it overlaps most (top left first when it is larger than the screen).
// - One that lies on no screen there is now keeps its size and is centred on the primary screen.
// - Nothing readable stored: kDefaultSize, centred on the primary screen.
// The stored maximised flag is kept in every case. With no screen at all the geometry is not fitted:
// the stored one, or the default size at the origin.
Placement place(const Stored &stored, const QList<QRect> &screens, QMargins frame = {});

// Follows the normal geometry of a window, the one it has while neither maximised, minimised nor full
// screen. Systems differ in the order they report a change of state (a window being maximised may report
// its new size first and its new state after), so a geometry seen in the normal state counts only once
// the window has held still (settle()), and a change to any other state before that discards it.
class NormalGeometryTracker {
public:
    explicit NormalGeometryTracker(QRect normal = {}) : m_normal(normal) {}

    // The window's geometry and states after a change of either.
    void changed(QRect geometry, Qt::WindowStates states);
    // The geometry seen last in the normal state, if not discarded since, becomes the normal one.
    void settle();
    QRect normal() const { return m_normal; }

    // What to store of a window that now has `geometry` in `states`: that geometry when it is in the normal
    // state, else the normal one; maximised only when maximised and not minimised (a minimised window
    // counts as normal).
    Placement closing(QRect geometry, Qt::WindowStates states) const;

private:
    QRect m_normal;
    std::optional<QRect> m_unsettled;
};

} // namespace windowgeometry
