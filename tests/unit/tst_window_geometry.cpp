/*
 * Checks how a window's saved position and size become a usable placement, which geometry is kept
 * when the window closes, and that the saved entries survive a trip through the preferences store.
 * The placement and tracking checks are table-driven: each _data method fills rows that the test
 * method of the same name fetches, using made-up screens and window events instead of real ones.
 * The store checks go through WindowKeeper's static coroutines, each run to its end with
 * QCoro::waitFor, against an IsolatedPreferences object that the test creates first. Stored text
 * is the common form: place() reads it, and save() followed by load() must give it back.
 */
#include "app/veltrana_app.h"
#include "app/window_geometry.h"
#include "app/window_keeper.h"
#include "settings/theme_service.h"
#include "test_support.h"

#include <QCoroTask>
#include <QtTest>

#include <algorithm>

using veltrana::test::IsolatedPreferences;
using windowgeometry::Placement;
using windowgeometry::Stored;

namespace {

// One change the window reports, or (settle) the window holding still after it.
struct Step {
    QRect geometry;
    Qt::WindowStates states;
    // When this is true the replay loop calls only the tracker's settle() and ignores the geometry
    // and states, so settle() can leave both empty.
    bool settle = false;
};

Step change(QRect geometry, Qt::WindowStates states = Qt::WindowNoState) {
    return {geometry, states, false};
}
Step settle() {
    return {{}, {}, true};
}

// The screens are usable areas that share one coordinate space. kRight begins at x = 1920, exactly
// where kPrimary ends, so a window can lie across both without a gap.
const QRect kPrimary(0, 0, 1920, 1040);    // 1920×1080 less a task bar
const QRect kRight(1920, 0, 1280, 1024);   // a second monitor to its right
const QRect kLeft(-1280, 0, 1280, 1024);   // or to its left
const QRect kLaptop(0, 0, 1366, 728);      // a small laptop screen
const QRect kTiny(0, 0, 400, 500);         // smaller than the window's minimum
// The order is left, top, right, bottom, so the frame adds 16 to the width and 39 to the height.
// Geometries in the tables exclude it.
const QMargins kWindowsFrame(8, 31, 8, 8); // a frame with a title bar
// The default size of 1180×760 centred without a frame: (1920 - 1180) / 2 = 370 and (1040 - 760) /
// 2 = 140.
const QRect kDefaultOnPrimary(370, 140, 1180, 760);

// Builds the entries as text, the form in which place() takes them. Without a second argument the
// maximised entry is a null string, as if it had not been stored.
Stored stored(QRect geometry, const QString &maximized = QString()) {
    return {QString::number(geometry.x()), QString::number(geometry.y()), QString::number(geometry.width()),
            QString::number(geometry.height()), maximized};
}

} // namespace

// The test tables carry their values as meta types, so each of these has to be declared, at global
// scope and before the first addColumn or QFETCH that names it.
Q_DECLARE_METATYPE(Stored)
Q_DECLARE_METATYPE(Placement)
Q_DECLARE_METATYPE(Step)

class TestWindowGeometry : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this once before all the other tests, when QTEST_MAIN has already created the
    // application object.
    void initTestCase() { VeltranaApp::prepareApplication(); }

    void place_data() {
        QTest::addColumn<Stored>("entries");
        QTest::addColumn<QList<QRect>>("screens");
        QTest::addColumn<QMargins>("frame");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<bool>("maximized");

        // The primary comes first in each list that holds several screens. place() gets no other
        // hint about which one it is, so the order matters for the rows that fall back to
        // centring.
        const QList<QRect> primaryOnly{kPrimary};
        const QList<QRect> twoScreens{kPrimary, kRight};
        const QRect onPrimary(100, 80, 1000, 700);

        QTest::newRow("same screen") << stored(onPrimary) << twoScreens << QMargins() << onPrimary << false;
        QTest::newRow("second screen") << stored(QRect(2000, 100, 900, 700)) << twoScreens << QMargins()
                                       << QRect(2000, 100, 900, 700) << false;
        QTest::newRow("screen on the left, negative position")
            << stored(QRect(-1200, 50, 900, 700)) << QList<QRect>{kPrimary, kLeft} << QMargins()
            << QRect(-1200, 50, 900, 700) << false;
        // The stored rectangle touches no remaining screen, so only its size is used: (1920 - 900)
        // / 2 = 510 and (1040 - 700) / 2 = 170.
        QTest::newRow("screen gone: centred on the primary, size kept")
            << stored(QRect(2000, 100, 900, 700)) << primaryOnly << QMargins() << QRect(510, 170, 900, 700)
            << false;
        QTest::newRow("screen gone, larger than the primary: shrunk and centred")
            << stored(QRect(-3840, 0, 2560, 1400)) << QList<QRect>{kLaptop} << QMargins()
            << QRect(0, 0, 1366, 728) << false;
        QTest::newRow("below every screen") << stored(QRect(100, 2000, 900, 700)) << twoScreens << QMargins()
                                            << QRect(510, 170, 900, 700) << false;
        // The right edge would be at 1500 + 900 = 2400, so x moves back to 1920 - 900 = 1020. The
        // window still overlaps the screen, so it is shifted by the least amount and not centred.
        QTest::newRow("partly off the right edge: moved on")
            << stored(QRect(1500, 100, 900, 700)) << primaryOnly << QMargins() << QRect(1020, 100, 900, 700)
            << false;
        QTest::newRow("partly off the top left: moved on") << stored(QRect(-50, -30, 900, 700)) << primaryOnly
                                                           << QMargins() << QRect(0, 0, 900, 700) << false;
        // Of the 900 columns, 220 lie on the primary and 680 on the second screen. The larger
        // share picks the screen, and x rises to that screen's left edge.
        QTest::newRow("across two screens, mostly the second: moved onto it")
            << stored(QRect(1700, 100, 900, 700)) << twoScreens << QMargins() << QRect(1920, 100, 900, 700)
            << false;
        // Here 520 columns lie on the primary and 380 on the second screen, so the window is
        // pushed back to 1920 - 900 = 1020.
        QTest::newRow("across two screens, mostly the primary: moved onto it")
            << stored(QRect(1400, 100, 900, 700)) << twoScreens << QMargins() << QRect(1020, 100, 900, 700)
            << false;
        QTest::newRow("larger than its screen: shrunk to fit")
            << stored(QRect(100, 100, 2500, 1500)) << primaryOnly << QMargins() << kPrimary << false;
        // The minimum of 480×560 wins over the 400×500 screen, so the window sticks out to the
        // right and below, while its top left corner stays on the screen.
        QTest::newRow("larger than a tiny screen: not below the minimum")
            << stored(QRect(10, 10, 600, 600)) << QList<QRect>{kTiny} << QMargins() << QRect(0, 0, 480, 560)
            << false;
        QTest::newRow("smaller than the minimum: raised to it")
            << stored(QRect(100, 100, 200, 100)) << primaryOnly << QMargins() << QRect(100, 100, 480, 560)
            << false;
        QTest::newRow("frame off the top left: the title bar is moved on")
            << stored(QRect(0, 0, 900, 700)) << primaryOnly << kWindowsFrame << QRect(8, 31, 900, 700)
            << false;
        // The frame must fit as well: 1920 - 16 = 1904 wide and 1040 - 39 = 1001 high, placed at
        // (8, 31) so that the frame itself starts at (0, 0).
        QTest::newRow("frame: shrunk so that the frame fits")
            << stored(QRect(100, 100, 2500, 1500)) << primaryOnly << kWindowsFrame << QRect(8, 31, 1904, 1001)
            << false;
        QTest::newRow("no screen at all: as stored")
            << stored(onPrimary) << QList<QRect>() << QMargins() << onPrimary << false;

        QTest::newRow("nothing stored: default size centred")
            << Stored() << twoScreens << QMargins() << kDefaultOnPrimary << false;
        QTest::newRow("nothing stored, small screen: default size fitted")
            << Stored() << QList<QRect>{kLaptop} << QMargins() << QRect(93, 0, 1180, 728) << false;
        // The framed height is 760 + 39 = 799, which leaves 241. Integer halving gives 120 above
        // the frame, and the 31 of the title bar brings y to 151.
        QTest::newRow("nothing stored, frame: centred with it")
            << Stored() << primaryOnly << kWindowsFrame << QRect(370, 151, 1180, 760) << false;

        // One bad entry discards all four: the readable ones beside it are not used, and the
        // result is the same as with nothing stored.
        const auto garbled = [&](const char *name, Stored entries) {
            QTest::newRow(name) << entries << twoScreens << QMargins() << kDefaultOnPrimary << false;
        };
        garbled("x not a number", {"left", "80", "1000", "700", {}});
        garbled("width with a unit", {"100", "80", "1000px", "700", {}});
        garbled("fractional height", {"100", "80", "1000", "700.5", {}});
        garbled("empty y", {"100", "", "1000", "700", {}});
        garbled("height missing", {"100", "80", "1000", {}, {}});
        garbled("negative width", {"100", "80", "-1000", "700", {}});
        garbled("zero height", {"100", "80", "1000", "0", {}});
        // 40000 is a readable integer, so parsing alone would accept it; the row needs a limit on
        // the size.
        garbled("absurd width", {"100", "80", "40000", "700", {}});
        // This number does not fit in a 32-bit int.
        garbled("absurd position", {"-99999999999", "80", "1000", "700", {}});

        QTest::newRow("maximised kept")
            << stored(onPrimary, "true") << twoScreens << QMargins() << onPrimary << true;
        QTest::newRow("maximised kept, screen gone")
            << stored(QRect(2000, 100, 900, 700), "true") << primaryOnly << QMargins()
            << QRect(510, 170, 900, 700) << true;
        // The maximised entry is judged apart from the geometry, so it survives when the other
        // four are unusable.
        QTest::newRow("maximised kept, geometry unreadable")
            << Stored{"x", "y", "w", "h", "true"} << twoScreens << QMargins() << kDefaultOnPrimary << true;
        QTest::newRow("maximised false")
            << stored(onPrimary, "false") << twoScreens << QMargins() << onPrimary << false;
        QTest::newRow("maximised neither true nor false")
            << stored(onPrimary, "yes") << twoScreens << QMargins() << onPrimary << false;
    }
    void place() {
        QFETCH(Stored, entries);
        QFETCH(QList<QRect>, screens);
        QFETCH(QMargins, frame);
        QFETCH(QRect, geometry);
        QFETCH(bool, maximized);

        const Placement placement = windowgeometry::place(entries, screens, frame);
        QCOMPARE(placement.geometry, geometry);
        QCOMPARE(placement.maximized, maximized);
        if (!screens.isEmpty()) {
            // The frame counts too: (8, 31, 1904, 1001) grows to (0, 0, 1920, 1040), which
            // kPrimary just contains. The expected geometry can stand in for the result because
            // QCOMPARE has already ended the test if they differ.
            const bool onAScreen = std::any_of(screens.cbegin(), screens.cend(), [&](const QRect &screen) {
                return screen.contains(geometry.marginsAdded(frame));
            });
            // The one excuse for sticking out is that no screen can hold the minimum size. One
            // dimension is enough, as with kTiny, where 400 is less than 480.
            const bool tooLarge = std::all_of(screens.cbegin(), screens.cend(), [](const QRect &screen) {
                return screen.width() < windowgeometry::kMinimumSize.width() ||
                       screen.height() < windowgeometry::kMinimumSize.height();
            });
            QVERIFY(onAScreen || tooLarge);
        }
    }

    // The normal geometry survives a maximised window whatever order the system reports size and state
    // in; what is stored at the close follows the state then.
    void normalGeometry_data() {
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<QRect>("geometryAtClose");
        QTest::addColumn<Qt::WindowStates>("statesAtClose");
        QTest::addColumn<Placement>("stored");

        // The same rectangle the tracker starts from in normalGeometry(), so rows expecting it
        // show that no later change replaced it. The two must be altered together.
        const QRect normal(100, 100, 900, 700);
        const QRect moved(300, 200, 1000, 720);
        const QRect full(0, 0, 1920, 1040);
        // Typed as flags because a value streamed into a row must have exactly the type of its
        // column; the bare enumerator would not match Qt::WindowStates.
        const Qt::WindowStates max = Qt::WindowMaximized;
        const Qt::WindowStates none = Qt::WindowNoState;

        QTest::newRow("closed normal, not yet settled: the geometry at the close")
            << QList<Step>{change(moved)} << moved << none << Placement{moved, false};
        QTest::newRow("moved, then maximised: state reported first")
            << QList<Step>{change(moved), settle(), change(moved, max), change(full, max), settle()} << full
            << max << Placement{moved, true};
        // The full-screen size arrives while the state still says normal. No settle comes between
        // it and the maximised state, so it must not be taken as the normal geometry.
        QTest::newRow("maximised: size reported before the state")
            << QList<Step>{change(full), change(full, max), settle()} << full << max
            << Placement{normal, true};
        // Both transitions report a size that contradicts the state. Only moved is followed by a
        // settle in the normal state after the restore, so it replaces normal, while the later
        // full does not.
        QTest::newRow("restored with the size first, moved, maximised with the size first")
            << QList<Step>{change(normal, max), change(full, max), settle(),      change(normal, max),
                           change(normal),      settle(),          change(moved), settle(),
                           change(full),        change(full, max), settle()}
            << full << max << Placement{moved, true};
        QTest::newRow("minimised while maximised counts as normal")
            << QList<Step>{change(full, max), settle(),
                           change(full, Qt::WindowMinimized | Qt::WindowMaximized)}
            << full << (Qt::WindowMinimized | Qt::WindowMaximized) << Placement{normal, false};
        QTest::newRow("minimised: the normal geometry, not where the system parks it")
            << QList<Step>{change(moved), settle(),
                           change(QRect(-32000, -32000, 160, 28), Qt::WindowMinimized)}
            << QRect(-32000, -32000, 160, 28) << Qt::WindowStates(Qt::WindowMinimized)
            << Placement{moved, false};
    }
    void normalGeometry() {
        QFETCH(QList<Step>, steps);
        QFETCH(QRect, geometryAtClose);
        QFETCH(Qt::WindowStates, statesAtClose);
        // This local hides the helper function stored() for the rest of the method.
        QFETCH(Placement, stored);

        windowgeometry::NormalGeometryTracker tracker(QRect(100, 100, 900, 700));
        for (const Step &step : steps) {
            if (step.settle)
                tracker.settle();
            else
                tracker.changed(step.geometry, step.states);
        }
        // The tracker gets the state at the close separately from the steps, so a row can close on
        // a geometry that never settled.
        const Placement closing = tracker.closing(geometryAtClose, statesAtClose);
        QCOMPARE(closing.geometry, stored.geometry);
        QCOMPARE(closing.maximized, stored.maximized);
    }

    void storeRoundTrip_data() {
        QTest::addColumn<Placement>("placement");
        QTest::newRow("normal") << Placement{QRect(100, 80, 1000, 700), false};
        QTest::newRow("maximised, left of the primary") << Placement{QRect(-1280, -20, 900, 600), true};
    }
    void storeRoundTrip() {
        QFETCH(Placement, placement);
        IsolatedPreferences preferences;
        // An entry that does not belong to the window, set beforehand to show at the end that
        // saving leaves it alone.
        preferences.set(ThemeService::kThemeModeKey, QStringLiteral("light"));

        QVERIFY(QCoro::waitFor(WindowKeeper::save(placement)).has_value());
        const auto loaded = QCoro::waitFor(WindowKeeper::load());
        QVERIFY(loaded.has_value());
        // storedGeometry() returns an optional, and QCOMPARE wants the same type on both sides, so
        // the expected rectangle is wrapped.
        QCOMPARE(windowgeometry::storedGeometry(*loaded), std::optional<QRect>(placement.geometry));
        QCOMPARE(windowgeometry::storedMaximized(*loaded), placement.maximized);

        // The entries as written, beside the ones already there.
        QCOMPARE(preferences.get(QStringLiteral("window.x")), QString::number(placement.geometry.x()));
        QCOMPARE(preferences.get(QStringLiteral("window.y")), QString::number(placement.geometry.y()));
        QCOMPARE(preferences.get(QStringLiteral("window.width")),
                 QString::number(placement.geometry.width()));
        QCOMPARE(preferences.get(QStringLiteral("window.height")),
                 QString::number(placement.geometry.height()));
        QCOMPARE(preferences.get(QStringLiteral("window.maximized")),
                 placement.maximized ? QStringLiteral("true") : QStringLiteral("false"));
        QCOMPARE(preferences.get(ThemeService::kThemeModeKey), QStringLiteral("light"));
    }

    void unusableStoreIsAFailureAndForgetsTheEntries() {
        IsolatedPreferences preferences;
        QVERIFY(QCoro::waitFor(WindowKeeper::save({QRect(100, 80, 1000, 700), true})).has_value());
        QVERIFY(QCoro::waitFor(WindowKeeper::initialize()).has_value());
        // Proves that initialize() filled the entries. Without this the checks at the end would
        // also pass if nothing had ever been loaded.
        QCOMPARE(WindowKeeper::stored().width, QStringLiteral("1000"));

        QVERIFY(preferences.makeUnusable());
        QVERIFY(!QCoro::waitFor(WindowKeeper::save({QRect(0, 0, 900, 700), false})).has_value());
        // A failing initialize() must also drop what the earlier one loaded; otherwise stored()
        // would still give the width of 1000 and the maximised state saved above.
        QVERIFY(!QCoro::waitFor(WindowKeeper::initialize()).has_value());
        QVERIFY(!windowgeometry::storedGeometry(WindowKeeper::stored()));
        QVERIFY(!windowgeometry::storedMaximized(WindowKeeper::stored()));
    }
};

// Creates a GUI application, unlike the guiless variant, before it runs the tests.
QTEST_MAIN(TestWindowGeometry)
#include "tst_window_geometry.moc"
