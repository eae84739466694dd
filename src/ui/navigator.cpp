/*
 * Turns route names into page addresses and passes them on as signals, leaving the stack itself to
 * whoever is connected. An unknown route returns false and emits nothing; true means only that the
 * request was sent. The navigator also keeps the open dialogs in order, so that pop() can close
 * one before it touches the stack.
 */
#include "ui/navigator.h"

#include "ui/routes.h"

#include <QJSEngine>
#include <QQmlEngine>

Navigator *Navigator::forEngine(QQmlEngine *engine) {
    if (!engine)
        return nullptr;
    // The navigator is kept as a direct child of its engine, so each engine has its own, found
    // again by type and deleted with the engine.
    auto *navigator = engine->findChild<Navigator *>(QString(), Qt::FindDirectChildrenOnly);
    if (!navigator)
        navigator = new Navigator(engine);
    return navigator;
}

Navigator *Navigator::create(QQmlEngine *engine, QJSEngine *) {
    Navigator *navigator = forEngine(engine);
    QJSEngine::setObjectOwnership(navigator, QJSEngine::CppOwnership);
    return navigator;
}

bool Navigator::replaceAll(const QString &route) {
    const QUrl page = routes::pageFor(route);
    if (page.isEmpty())
        return false;
    emit replaceAllRequested(page);
    return true;
}

bool Navigator::push(const QString &route) {
    const QUrl page = routes::pageFor(route);
    if (page.isEmpty())
        return false;
    emit pushRequested(page);
    return true;
}

bool Navigator::replaceTop(const QString &route) {
    const QUrl page = routes::pageFor(route);
    if (page.isEmpty())
        return false;
    emit replaceTopRequested(page);
    return true;
}

void Navigator::pop() {
    // Dialogs destroyed without calling dialogClosed() leave null pointers, which would otherwise
    // swallow a pop.
    m_dialogs.removeAll(nullptr);
    if (!m_dialogs.isEmpty()) {
        // Taken off the list before it closes, so the next pop() reaches the one beneath even if
        // this one never reports back. With A and B open, three calls close B, close A, then emit
        // popRequested().
        QPointer<QObject> dialog = m_dialogs.takeLast();
        QMetaObject::invokeMethod(dialog, "close");
        return;
    }
    emit popRequested();
}

void Navigator::dialogOpened(QObject *dialog) {
    // A second report is ignored and keeps the dialog's place; a duplicate entry would cost an
    // extra pop().
    if (dialog && !m_dialogs.contains(dialog))
        m_dialogs.append(dialog);
}

void Navigator::dialogClosed(QObject *dialog) { m_dialogs.removeAll(dialog); }
