#pragma once

#include "test_support.h"
#include "tls_test_server.h"

#include <QByteArray>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class Navigator;

namespace veltrana::test {

// The name that screen readers get for `item`.
QString accessibleName(QQuickItem *item);

// Lets `window` draw for half a second (floating labels and other short animations come to rest), then
// saves what it shows to `file` and prints the file's name. Needs a real display server (Xvfb): the
// offscreen platform drops effects.
bool saveSettledWindow(QQuickWindow *window, const QString &file);

// What the entry screens find around them: a temporary APPDATA (so a session file of their own), a
// preference store of their own, and the account API served over TLS in the test process and trusted
// through the test CA. Live for the whole test program; tests reset the parts they use.
class EntryEnvironment {
public:
    EntryEnvironment();
    // Lets the requests that screens left behind end while the account API still answers them.
    ~EntryEnvironment();

    TlsTestServer &api() { return m_api; }
    IsolatedPreferences &preferences() { return m_preferences; }

    QString sessionFile() const;
    bool hasSessionFile() const;
    // The session file's content as given; removes the file for an empty text.
    void writeSession(const QByteArray &content) const;
    // A session that the session store accepts, sealed as the launcher writes it.
    void storeSession(const QString &token, const QString &username = QStringLiteral("player")) const;
    // The token of the stored session, if any.
    std::optional<QString> storedToken() const;
    // Removes session file, install folder and older executable path.
    void reset();

private:
    QTemporaryDir m_appData;
    IsolatedPreferences m_preferences;
    TlsTestServer m_api;
};

// The application frame in a window of its own, opened at `route`, as the launcher shows it.
class FrameWindow {
public:
    explicit FrameWindow(const QString &route);
    ~FrameWindow();

    QQuickWindow *window() const { return m_window.get(); }
    QObject *stack() const;
    Navigator *navigator() const;
    // objectName of every screen on the navigation stack, bottom to top.
    QStringList screens() const;
    QQuickItem *currentScreen() const;
    // An item of the current screen by objectName (fails the test when there is none).
    QQuickItem *item(const QString &objectName) const;
    template <typename State> State *state() const {
        QQuickItem *screen = currentScreen();
        return screen ? screen->findChild<State *>() : nullptr;
    }
    // A left click in the middle of the named item of the current screen.
    void click(const QString &objectName) const;
    // Gives the named field the keyboard focus and types `text` into it, one key event per character.
    void type(const QString &objectName, const QString &text) const;
    // The item that has the keyboard focus, or null.
    QQuickItem *focusedItem() const { return m_window ? m_window->activeFocusItem() : nullptr; }

private:
    QQmlEngine m_engine;
    std::unique_ptr<QQuickWindow> m_window;
};

} // namespace veltrana::test
