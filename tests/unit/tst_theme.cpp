/*
 * Drives start-up and theme switching in one process and compares the stored setting, the mode
 * holder, the colour roles and the pixels of a real window. These states are process-wide, so
 * init() returns them to dark before each test or data row. Every test then opens its own
 * IsolatedPreferences ahead of VeltranaApp::initialize(), which takes the theme from that store.
 * Tests that look at the screen load a LauncherWindow only after that, so the first frame already
 * has the stored theme to show.
 */
#include "app/veltrana_app.h"
#include "settings/theme_service.h"
#include "style/theme.h"
#include "test_support.h"
#include "ui/navigator.h"

#include <QCoroTask>
#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <optional>

using veltrana::test::IsolatedPreferences;

namespace {
// QColor built from a QRgb is fully opaque whatever the top byte says, so the later comparisons
// are against opaque colours; this one is red 243, green 245, blue 250.
const QColor kLightBackground(0xFFF3F5FA);
const QColor kDarkBackground(0xFF0E1017);

// What a fresh process has before start-up: the holder and the colour roles created dark.
void resetToProcessStart() {
    // The holder and the colours are separate states, and both are reset. A test that ends in
    // light would otherwise hand its theme to the next one and hide a start-up that applies
    // nothing.
    ThemeService::mode().setValue(ThemeMode::Dark);
    Theme::instance()->setDark(true, false);
}

// The engine owns the root object, so `window` is valid only while `engine` lives. The lambdas in
// load() capture `this`, so an instance must not be moved or copied once loaded.
struct LauncherWindow {
    std::unique_ptr<QQmlApplicationEngine> engine = std::make_unique<QQmlApplicationEngine>();
    QQuickWindow *window = nullptr;
    std::optional<QColor> firstFrameColor;

    // Loads the root window exactly as the executable does and records the colour of its first frame.
    void load() {
        // Connected before loading because the signal is emitted while the root object is being
        // created; a later connection would miss it.
        QObject::connect(engine.get(), &QQmlApplicationEngine::objectCreated, engine.get(),
                         [this](QObject *object) {
                             window = qobject_cast<QQuickWindow *>(object);
                             // A failed load reports a null object, and a root that is no window
                             // fails the cast. Either way `window` stays null and load() reports
                             // it.
                             if (!window)
                                 return;
                             // The direct connection reads the colour at the moment the frame is
                             // rendered. A queued call would run later and could see a colour set
                             // after that frame.
                             QObject::connect(
                                 window, &QQuickWindow::beforeRendering, window,
                                 [this] {
                                     if (!firstFrameColor)
                                         firstFrameColor = window->color();
                                 },
                                 Qt::DirectConnection);
                         });
        VeltranaApp::openMainWindow(*engine);
        // Holds only if the root object was created during the call above, not at some later turn
        // of the event loop.
        QVERIFY(window);
    }
    QQuickItem *stack() const { return window->findChild<QQuickItem *>(QStringLiteral("navigationStack")); }
};
} // namespace

class TestTheme : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        VeltranaApp::prepareApplication();
        // The bundled text faces are read on a thread of their own: they are in once it returns.
        int faces = 0;
        // Font ids count up from 0 and an unknown id gives an empty family list, so scanning past
        // the last loaded font adds nothing. The sum counts loaded font files, not families.
        for (int id = 0; id < 64; ++id)
            faces += int(QFontDatabase::applicationFontFamilies(id).contains(QStringLiteral("Roboto")));
        QCOMPARE(faces, 4);
        QCOMPARE(QGuiApplication::font().family(), QStringLiteral("Roboto"));
    }
    void init() { resetToProcessStart(); }

    void storedThemeIsInForceInTheFirstFrame_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("dark");
        QTest::newRow("nothing stored") << QString() << true;
        QTest::newRow("light") << QStringLiteral("light") << false;
        // Only the exact text "light" selects light; any other spelling falls back to dark like a
        // missing value.
        QTest::newRow("Light (letter case differs)") << QStringLiteral("Light") << true;
        QTest::newRow("empty") << QStringLiteral("") << true;
        QTest::newRow("dark") << QStringLiteral("dark") << true;
    }
    void storedThemeIsInForceInTheFirstFrame() {
        QFETCH(QString, stored);
        QFETCH(bool, dark);
        IsolatedPreferences preferences;
        preferences.set(ThemeService::kThemeModeKey, stored);

        QCoro::waitFor(VeltranaApp::initialize());
        QCOMPARE(ThemeService::isDark(), dark);

        LauncherWindow launcher;
        launcher.load();
        // The first frame is drawn from the event loop after load() has returned, so the check has
        // to wait for it.
        QTRY_VERIFY(launcher.firstFrameColor.has_value());
        const QColor expected = dark ? kDarkBackground : kLightBackground;
        QCOMPARE(*launcher.firstFrameColor, expected);
        // Start-up must set the colours at once; a blend would make the first frames neither dark
        // nor light.
        QVERIFY(!Theme::instance()->isSwitching());
        // The window's colour is only what the frame is cleared with. A pixel near the corner
        // shows what is really visible once the items are drawn over it.
        QCOMPARE(launcher.window->grabWindow().pixelColor(2, 2), expected);
    }

    void unreadableStoreStartsDark() {
        IsolatedPreferences preferences;
        // Light is stored first so that a dark result can come only from the failed read, not from
        // the stored value.
        preferences.set(ThemeService::kThemeModeKey, QStringLiteral("light"));
        QVERIFY(preferences.makeUnusable());

        const auto loaded = ThemeService::loadDarkTheme();
        QVERIFY(!loaded.has_value());
        QCoro::waitFor(VeltranaApp::initialize());
        QVERIFY(ThemeService::isDark());
        QCOMPARE(Theme::instance()->screenBackground(), kDarkBackground);
    }

    void settingTheModeInForceRewritesTheStoreAndRedrawsNothing() {
        IsolatedPreferences preferences;
        // The capital letter makes the rewrite visible: the mode is already dark, yet the stored
        // text must change to "dark".
        preferences.set(ThemeService::kThemeModeKey, QStringLiteral("Dark"));
        QCoro::waitFor(VeltranaApp::initialize());
        QVERIFY(ThemeService::isDark());

        // The spies start after initialize(), so they count only what setDarkMode() causes.
        QSignalSpy modeChanges(&ThemeService::mode(), &ThemeModeHolder::changed);
        QSignalSpy colourChanges(Theme::instance(), &Theme::colorsChanged);
        const auto saved = QCoro::waitFor(ThemeService::setDarkMode(true));
        QVERIFY(saved.has_value());
        QCOMPARE(preferences.get(ThemeService::kThemeModeKey), QStringLiteral("dark"));
        QCOMPARE(modeChanges.count(), 0);
        QCOMPARE(colourChanges.count(), 0);
    }

    void switchComesBeforeTheStoreAndAFailedStoreReachesTheCaller() {
        IsolatedPreferences preferences;
        QCoro::waitFor(VeltranaApp::initialize());
        QVERIFY(ThemeService::isDark());
        // The store breaks after a good start-up, so the only failure left to see is that of the
        // save.
        QVERIFY(preferences.makeUnusable());

        int notified = 0;
        const auto connection =
            QObject::connect(&ThemeService::mode(), &ThemeModeHolder::changed, [&](ThemeMode mode) {
                ++notified;
                QCOMPARE(mode, ThemeMode::Light);
            });
        const auto saved = QCoro::waitFor(ThemeService::setDarkMode(false));
        // The connection has no context object and its lambda refers to the local `notified`,
        // while the holder outlives this test. Left connected, a later change would write to a
        // dead variable.
        QObject::disconnect(connection);

        QVERIFY(!saved.has_value());
        QVERIFY(!saved.error().isEmpty());
        QCOMPARE(notified, 1);
        QVERIFY(!ThemeService::isDark()); // stays switched
    }

    void themeChangeKeepsTheNavigationStackAndBlendsTheColours() {
        IsolatedPreferences preferences;
        QCoro::waitFor(VeltranaApp::initialize());
        LauncherWindow launcher;
        launcher.load();
        QQuickItem *stack = launcher.stack();
        QVERIFY(stack);
        QTRY_COMPARE(stack->property("currentItem").value<QQuickItem *>()->objectName(),
                     QStringLiteral("loginScreen"));
        Navigator::forEngine(launcher.engine.get())->push(QStringLiteral("/register"));
        const int depth = stack->property("depth").toInt();
        QCOMPARE(depth, 2);
        // Kept as a pointer: finding the same item after the switch proves the screen was not
        // built anew, which an equal depth alone would not.
        auto *screenBefore = stack->property("currentItem").value<QQuickItem *>();

        QCOMPARE(Theme::instance()->switchDuration(), std::chrono::milliseconds(200));
        QVERIFY(QCoro::waitFor(ThemeService::setDarkMode(false)).has_value());
        QCOMPARE(preferences.get(ThemeService::kThemeModeKey), QStringLiteral("light"));
        // setDarkMode() finishes once the setting is saved, without waiting for the blend. This
        // and the next check must therefore run within the 200 ms of the switch.
        QVERIFY(Theme::instance()->isSwitching());
        QVERIFY(Theme::instance()->screenBackground() != kLightBackground);

        // Waits for the blend to end exactly on the light colour; only then is the switch expected
        // to be over.
        QTRY_COMPARE(launcher.window->color(), kLightBackground);
        QVERIFY(!Theme::instance()->isSwitching());
        QCOMPARE(stack->property("depth").toInt(), depth);
        QCOMPARE(stack->property("currentItem").value<QQuickItem *>(), screenBefore);
        QCOMPARE(Theme::instance()->primary(), Theme::instance()->schemeColor(false, Theme::R_primary));
    }
};

// Creates a GUI application before initTestCase() runs, which the fonts and windows here need.
QTEST_MAIN(TestTheme)
#include "tst_theme.moc"
