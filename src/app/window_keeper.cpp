#include "app/window_keeper.h"

#include "utils/local_store.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QScreen>
#include <QWindow>

using windowgeometry::Placement;
using windowgeometry::Stored;

namespace {
Stored &storedAtStart() {
    static Stored stored;
    return stored;
}

// The available area of every screen there is now, the primary first.
QList<QRect> screenAreas() {
    QList<QRect> areas;
    QScreen *primary = QGuiApplication::primaryScreen();
    if (primary)
        areas.append(primary->availableGeometry());
    for (QScreen *screen : QGuiApplication::screens())
        if (screen != primary)
            areas.append(screen->availableGeometry());
    return areas;
}
} // namespace

WindowKeeper *WindowKeeper::create(QQmlEngine *engine, QJSEngine *) {
    auto *keeper = new WindowKeeper(engine);
    QJSEngine::setObjectOwnership(keeper, QJSEngine::CppOwnership);
    return keeper;
}

WindowKeeper::WindowKeeper(QObject *parent) : QObject(parent) {
    m_settle.setSingleShot(true);
    m_settle.setInterval(kSettleTime);
    connect(&m_settle, &QTimer::timeout, this, [this] { m_tracker.settle(); });
}

QCoro::Task<localstore::Result<void>> WindowKeeper::initialize() {
    auto entries = co_await load();
    storedAtStart() = entries ? *entries : Stored();
    if (!entries)
        co_return std::unexpected(entries.error());
    co_return {};
}

const Stored &WindowKeeper::stored() {
    return storedAtStart();
}

QCoro::Task<localstore::Result<Stored>> WindowKeeper::load() {
    const QStringList keys{kXKey, kYKey, kWidthKey, kHeightKey, kMaximizedKey};
    const auto values = localstore::loadPreferences(keys);
    if (!values)
        co_return std::unexpected(values.error());
    co_return decode(*values);
}

QCoro::Task<localstore::Result<void>> WindowKeeper::save(Placement placement) {
    co_return localstore::savePreferences(encode(placement));
}

Stored WindowKeeper::decode(const QHash<QString, QString> &values) {
    // A key without an entry gives a null text.
    return {values.value(kXKey), values.value(kYKey), values.value(kWidthKey), values.value(kHeightKey),
            values.value(kMaximizedKey)};
}

QHash<QString, QString> WindowKeeper::encode(const Placement &placement) {
    const QRect &geometry = placement.geometry;
    return {{kXKey, QString::number(geometry.x())},
            {kYKey, QString::number(geometry.y())},
            {kWidthKey, QString::number(geometry.width())},
            {kHeightKey, QString::number(geometry.height())},
            {kMaximizedKey, placement.maximized ? QStringLiteral("true") : QStringLiteral("false")}};
}

void WindowKeeper::keep(QWindow *window) {
    if (!window || m_window || window->isVisible())
        return;
    m_window = window;
    const QList<QRect> screens = screenAreas();
    Placement placement = windowgeometry::place(stored(), screens);
    window->setGeometry(placement.geometry);
    // Made with that geometry; some systems tell the frame from now on, and the title bar must be on the
    // screen as well.
    window->create();
    if (const QMargins frame = window->frameMargins(); !frame.isNull()) {
        placement = windowgeometry::place(stored(), screens, frame);
        window->setGeometry(placement.geometry);
    }
    m_tracker = windowgeometry::NormalGeometryTracker(placement.geometry);

    for (auto changed :
         {&QWindow::xChanged, &QWindow::yChanged, &QWindow::widthChanged, &QWindow::heightChanged})
        connect(window, changed, this, &WindowKeeper::noteChange);
    connect(window, &QWindow::windowStateChanged, this, &WindowKeeper::noteChange);
    // Closing hides the window; a window still open when the application quits is stored then. Only the
    // first of the two writes.
    connect(window, &QWindow::visibleChanged, this, [this](bool visible) {
        if (visible)
            m_open = true;
        else
            storePlacement();
    });
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] { storePlacement(); });

    // Maximised over the normal geometry, so that restoring it returns there.
    if (placement.maximized)
        window->showMaximized();
    else
        window->show();
}

void WindowKeeper::noteChange() {
    if (!m_window)
        return;
    m_tracker.changed(m_window->geometry(), m_window->windowStates());
    m_settle.start();
}

QCoro::Task<> WindowKeeper::storePlacement() {
    if (!m_window || !m_open)
        co_return;
    m_open = false;
    const Placement placement = m_tracker.closing(m_window->geometry(), m_window->windowStates());
    // The store waits for nothing, so this is written before the call returns, also while the application
    // quits. A store that cannot be written leaves the window at its default place next time, which the
    // user need not be told about.
    co_await save(placement);
}
