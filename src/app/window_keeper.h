#pragma once

#include "app/window_geometry.h"
#include "utils/local_store.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

#include <chrono>

class QQmlEngine;
class QJSEngine;

// Opens the launcher's window where it was when it last closed, and stores where it is when it closes or
// the application quits: its normal geometry and whether it is maximised. The stored entries are read
// once at start-up (initialize()); one keeper per engine follows the window that engine shows.
class WindowKeeper : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QSize minimumSize READ minimumSize CONSTANT FINAL)

public:
    static inline const QString kXKey = QStringLiteral("window.x");
    static inline const QString kYKey = QStringLiteral("window.y");
    static inline const QString kWidthKey = QStringLiteral("window.width");
    static inline const QString kHeightKey = QStringLiteral("window.height");
    static inline const QString kMaximizedKey = QStringLiteral("window.maximized");

    // How long the window's geometry holds still before it counts as its normal one: longer than a system
    // takes between reporting a maximised window's size and its state.
    static constexpr std::chrono::milliseconds kSettleTime{500};

    static WindowKeeper *create(QQmlEngine *, QJSEngine *);

    // Reads the stored entries for the windows shown from here on. A store that cannot be read leaves
    // nothing stored (the window opens at its default place) and gives the failure back.
    static QCoro::Task<localstore::Result<void>> initialize();
    // The entries that initialize() read.
    static const windowgeometry::Stored &stored();

    // The entries as they are in the store now, and the writing of a placement to it.
    static QCoro::Task<localstore::Result<windowgeometry::Stored>> load();
    static QCoro::Task<localstore::Result<void>> save(windowgeometry::Placement placement);
    static windowgeometry::Stored decode(const QHash<QString, QString> &values);
    static QHash<QString, QString> encode(const windowgeometry::Placement &placement);

    static QSize minimumSize() { return windowgeometry::kMinimumSize; }

    // Places `window`, not yet shown, on the screens there are now, shows it (maximised when it was) and
    // follows it from then on. A keeper follows one window; later calls do nothing.
    Q_INVOKABLE void keep(QWindow *window);

private:
    explicit WindowKeeper(QObject *parent);
    void noteChange();
    QCoro::Task<> storePlacement();

    QPointer<QWindow> m_window;
    windowgeometry::NormalGeometryTracker m_tracker;
    QTimer m_settle;
    bool m_open = false; // shown and not stored since
};
