#include "app/window_keeper.h"
#include "page_harness.h"
#include "settings_guard.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QScreen>
#include <QTimer>

#include <memory>

using veltrana::test::PageEnvironment;
using veltrana::test::SettingsGuard;
using windowgeometry::Placement;

namespace {

// The launcher's root window, loaded as the executable loads it, its QML read while the start-up
// initialisations run.
struct LauncherWindow {
    std::unique_ptr<QQmlApplicationEngine> engine = std::make_unique<QQmlApplicationEngine>();
    // Borrowed from the engine, which deletes its root objects when it goes, so this must not be
    // used after the engine. Null until open() finds a root object that is a QQuickWindow.
    QQuickWindow *window = nullptr;

    bool open() {
        VeltranaApp::openMainWindow(*engine);
        if (!engine->rootObjects().isEmpty())
            window = qobject_cast<QQuickWindow *>(engine->rootObjects().first());
        return window && QTest::qWaitForWindowExposed(window);
    }
    QRect outer() const { return window->geometry().marginsAdded(window->frameMargins()); }
};

bool store(QRect geometry, bool maximized) {
    return QCoro::waitFor(WindowKeeper::save(Placement{geometry, maximized})).has_value();
}

// True when `inner` lies in the middle of `area`, give or take a pixel of rounding.
bool centredIn(QRect inner, QRect area) {
    // QRect's right() and bottom() are the last pixels inside, so these differences are the true
    // gaps. For an area 800 wide and an inner width of 601, 199 pixels remain: gaps of 99 and 100,
    // which pass.
    const int left = inner.left() - area.left(), right = area.right() - inner.right();
    const int top = inner.top() - area.top(), bottom = area.bottom() - inner.bottom();
    return area.contains(inner) && std::abs(left - right) <= 1 && std::abs(top - bottom) <= 1;
}

} // namespace

// The launcher's window through its real QML on the test platform's screen: it opens where it was when it
// closed, and stores where it is when it closes or the application quits.
class TestWindowKeeper : public QObject {
    Q_OBJECT

    std::optional<SettingsGuard> m_seams;
    std::unique_ptr<PageEnvironment> m_environment;
    QRect m_screen;

    QString entry(const QString &key) const { return m_environment->preferences().get(key); }

private slots:
    void initTestCase() {
        VeltranaApp::prepareApplication();
        // Closing the last window must not end an event loop of the test.
        QGuiApplication::setQuitOnLastWindowClosed(false);
        m_screen = QGuiApplication::primaryScreen()->availableGeometry();
        // The rectangles used below reach at most 650 pixels right and 590 down from the screen's
        // corner, so they fit here with a little room left for a frame. Larger rectangles need a
        // larger minimum.
        QVERIFY2(m_screen.width() >= 700 && m_screen.height() >= 600, "the test screen is too small");
    }
    void init() {
        // Made before the environment, so the guard records the settings before anything the
        // environment may do to them.
        m_seams.emplace();
        m_environment = std::make_unique<PageEnvironment>();
    }
    void cleanup() {
        // Torn down in the reverse order of init(), so the guard puts the settings back last.
        m_environment.reset();
        m_seams.reset();
    }

    void windowOpensWhereItClosed() {
        // Two different rectangles keep the directions apart: `first` can only come from the
        // seeded entries, `second` only from what closing stored.
        const QRect first = QRect(40, 12, 600, 570).translated(m_screen.topLeft());
        const QRect second = QRect(20, 14, 620, 576).translated(m_screen.topLeft());
        QVERIFY(store(first, false));
        {
            LauncherWindow launcher;
            QVERIFY(launcher.open());
            QCOMPARE(launcher.window->geometry(), first);
            QCOMPARE(launcher.window->visibility(), QWindow::Windowed);
            QCOMPARE(launcher.window->minimumSize(), windowgeometry::kMinimumSize);

            launcher.window->setGeometry(second);
            // The window system may apply a new geometry later, so this retries; closing earlier
            // could store the old rectangle.
            QTRY_COMPARE(launcher.window->geometry(), second);
            QVERIFY(m_screen.contains(launcher.outer()));
            launcher.window->close();
            // Compared without a retry: the entries must already be written when close() returns.
            QCOMPARE(entry(WindowKeeper::kXKey), QString::number(second.x()));
            QCOMPARE(entry(WindowKeeper::kYKey), QString::number(second.y()));
            QCOMPARE(entry(WindowKeeper::kWidthKey), QString::number(second.width()));
            QCOMPARE(entry(WindowKeeper::kHeightKey), QString::number(second.height()));
            QCOMPARE(entry(WindowKeeper::kMaximizedKey), QStringLiteral("false"));
        }
        LauncherWindow again;
        QVERIFY(again.open());
        QCOMPARE(again.window->geometry(), second);
    }

    void maximisedWindowOpensMaximisedOverItsNormalGeometry() {
        const QRect normal = QRect(30, 10, 560, 565).translated(m_screen.topLeft());
        QVERIFY(store(normal, true));
        {
            LauncherWindow launcher;
            QVERIFY(launcher.open());
            QTRY_COMPARE(launcher.window->visibility(), QWindow::Maximized);
            // The visibility can change before the size does, so this waits until the window is
            // really wider than its 560-pixel normal width.
            QTRY_VERIFY(launcher.window->geometry().width() > normal.width());
            // Closed maximised: the normal geometry is stored, with the flag.
            m_environment->preferences().clear();
            launcher.window->close();
            // With the seeded entries cleared just before closing, these values can only come from
            // the close itself.
            QCOMPARE(entry(WindowKeeper::kMaximizedKey), QStringLiteral("true"));
            const auto stored = QCoro::waitFor(WindowKeeper::load());
            QVERIFY(stored.has_value());
            QCOMPARE(windowgeometry::storedGeometry(*stored), std::optional<QRect>(normal));
        }
        // Un-maximised, the window has its stored normal geometry.
        LauncherWindow launcher;
        QVERIFY(launcher.open());
        QTRY_COMPARE(launcher.window->visibility(), QWindow::Maximized);
        // The normal geometry was never shown in this window, so it has to come from the stored
        // entries.
        launcher.window->showNormal();
        QTRY_COMPARE(launcher.window->geometry(), normal);
        launcher.window->close();
        QCOMPARE(entry(WindowKeeper::kMaximizedKey), QStringLiteral("false"));
        QCOMPARE(entry(WindowKeeper::kWidthKey), QString::number(normal.width()));
    }

    void placeOnNoScreenOrUnreadableOpensCentredOnThePrimary_data() {
        QTest::addColumn<QStringList>("entries"); // x, y, width, height
        QTest::addColumn<QSize>("size");          // the size wanted, as far as the screen allows
        const QSize byDefault = windowgeometry::kDefaultSize;
        // The stored size is valid and is kept; only the position is replaced.
        QTest::newRow("monitor gone") << QStringList{"9000", "100", "600", "570"} << QSize(600, 570);
        QTest::newRow("nothing stored") << QStringList{{}, {}, {}, {}} << byDefault;
        QTest::newRow("not numbers") << QStringList{"left", "top", "wide", "tall"} << byDefault;
        // The position is readable here, yet a bad size discards it too: the window is expected
        // centred at the default size.
        QTest::newRow("negative size") << QStringList{"10", "10", "-600", "-570"} << byDefault;
    }
    void placeOnNoScreenOrUnreadableOpensCentredOnThePrimary() {
        QFETCH(QStringList, entries);
        QFETCH(QSize, size);
        const QString keys[] = {WindowKeeper::kXKey, WindowKeeper::kYKey, WindowKeeper::kWidthKey,
                                WindowKeeper::kHeightKey};
        // Each row must give four entries in the order of `keys`, as at() does not allow an index
        // past the end.
        for (int i = 0; i < 4; ++i)
            m_environment->preferences().set(keys[i], entries.at(i));

        LauncherWindow launcher;
        QVERIFY(launcher.open());
        QVERIFY(centredIn(launcher.outer(), m_screen));
        // With its frame, as large as wanted or as the screen, whichever is smaller.
        QCOMPARE(launcher.outer().size(),
                 size.grownBy(launcher.window->frameMargins()).boundedTo(m_screen.size()));
    }

    // Last: it runs the application's event loop and ends it, as the launcher quits.
    void windowStillOpenWhenTheApplicationQuitsIsStored() {
        QVERIFY(store(QRect(10, 10, 600, 570).translated(m_screen.topLeft()), false));
        LauncherWindow launcher;
        QVERIFY(launcher.open());
        // Only the size changes, from the seeded 600x570, so finding 640 and 580 afterwards shows
        // that quitting stored them.
        const QRect resized(launcher.window->position(), QSize(640, 580));
        launcher.window->setGeometry(resized);
        QTRY_COMPARE(launcher.window->geometry(), resized);

        // exit() does nothing before the loop runs, so it is queued to fire once exec() has
        // started. The code 3 tells this exit from an ordinary one with 0.
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(3); });
        QCOMPARE(QCoreApplication::exec(), 3);
        // Still visible, so the entries were stored because of the quit and not because the window
        // closed.
        QVERIFY(launcher.window->isVisible());
        QCOMPARE(entry(WindowKeeper::kWidthKey), QStringLiteral("640"));
        QCOMPARE(entry(WindowKeeper::kHeightKey), QStringLiteral("580"));
        QCOMPARE(entry(WindowKeeper::kMaximizedKey), QStringLiteral("false"));
    }
};

// Creates the application object before the tests run, which initTestCase() needs to ask for the
// primary screen.
QTEST_MAIN(TestWindowKeeper)
#include "tst_window_keeper.moc"
