#pragma once

// The launcher's pages driven through their real QML in the application frame: a window opened at any
// route, and what the pages find around them (a temporary APPDATA, a preference store of their own and
// the account API served over TLS in the test process).

#include "account/auth_service.h"
#include "account/session_manager.h"
#include "app/resource_policy.h"
#include "app/veltrana_app.h"
#include "net/https_client.h"
#include "servers/server_list_screen.h"
#include "test_support.h"
#include "tls_test_server.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QSize>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class Navigator;
class SettingsDialogState;

namespace veltrana::test {

// The name that screen readers get for `item`.
QString accessibleName(QQuickItem *item);

// A stand-in for the game client: "Kestrune.exe" in `folder`, a script that writes the arguments of
// each start, each ended by a NUL, to a file of its own (args.PID) beside it, then runs as long as a
// file "hold" is beside it and exits with the code in the file "exit_code" (0 without one).
bool installGame(const QString &folder);
// Makes the stand-in in `folder` run on after it has started, until releaseGame().
bool holdGame(const QString &folder);
// Lets the stand-in in `folder` end, with `exitCode`.
bool releaseGame(const QString &folder, int exitCode = 0);
// The files of the starts of the stand-in so far, and the arguments one of them holds.
QStringList gameStarts(const QString &folder);
QStringList gameArguments(const QString &startFile);

// Lets `window` draw for half a second (floating labels and other short animations come to rest), then
// saves what it shows to `file` and prints the file's name. Needs a real display server (Xvfb): the
// offscreen platform drops effects.
bool saveSettledWindow(QQuickWindow *window, const QString &file);

// What every page finds around it: a temporary APPDATA (so a session file of its own), a preference
// store of its own, and the account API (which also serves the master list) on a TLS server in the test
// process, trusted through the test CA. The start-up screen's update run asks a port where nothing
// listens (and so does the game's installer, which looks beside the update manifest unless told
// otherwise). While it lives the account API's origin, the trust and the update manifest point here;
// they are back as they were once it goes.
class PageEnvironment {
public:
    PageEnvironment();
    // Lets the requests that pages left behind end while the account API still answers them.
    ~PageEnvironment();
    PageEnvironment(const PageEnvironment &) = delete;
    PageEnvironment &operator=(const PageEnvironment &) = delete;

    TlsTestServer &api() { return m_api; }
    const TlsTestServer &api() const { return m_api; }
    IsolatedPreferences &preferences() { return m_preferences; }
    QString appData() const { return m_appData.path(); }

    QString sessionFile() const;
    bool hasSessionFile() const;
    // The session file's content as given; removes the file for an empty text.
    void writeSession(const QByteArray &content) const;
    // Stores a session that the session store accepts, sealed as the launcher writes it, valid for a
    // day; false when it cannot be stored.
    [[nodiscard]] bool storeSession(const QString &token,
                                    const QString &username = QStringLiteral("player")) const;
    // Installs the stand-in game client in `folder` and makes it the stored install folder.
    [[nodiscard]] bool useGameIn(const QString &folder);
    // The token of the stored session, if any.
    std::optional<QString> storedToken() const;
    // Removes session file, install folder and older executable path; the account API answers 404.
    void reset();

private:
    QTemporaryDir m_appData;
    IsolatedPreferences m_preferences;
    TlsTestServer m_api;
    QByteArray m_previousAppData;
    QUrl m_previousOrigin;
    https::Trust m_previousTrust;
    QUrl m_previousManifest;
    QUrl m_previousListOrigin;
    QUrl m_previousGameManifest;
};

// The application frame in a window of its own, opened at `route`, as the launcher shows it.
class PageWindow {
public:
    explicit PageWindow(const QString &route, QSize size = QSize(900, 700));
    ~PageWindow();

    QQuickWindow *window() const { return m_window.get(); }
    // True once the window is on screen.
    bool isShown() const { return m_shown; }
    QObject *stack() const;
    Navigator *navigator() const;
    QQmlEngine *engine() { return &m_engine; }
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

    // Anything in the window by its objectName: items of every screen, popups and their contents.
    template <typename T = QObject> T *find(const QString &name) const {
        return qobject_cast<T *>(findAnywhere(name));
    }

private:
    QObject *findAnywhere(const QString &name) const;

    QQmlEngine m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    bool m_shown = false;
};

// The main window as the user sees it: a PageWindow opened at "/servers" in a page environment of its
// own, whose account API serves the master list.
class MainWindowHarness : public PageEnvironment {
public:
    MainWindowHarness();
    // Closes the window, then waits (10 s at most) until a game client started from it has ended.
    ~MainWindowHarness();

    // Every request for the master list is answered with `servers`.
    void serve(const QJsonArray &servers);
    int serverRequests() const;

    // Opens the window at "/servers"; false when the QML does not load.
    bool open(int width = 1180, int height = 760);
    // Opens the window and waits until its first refresh of the master list has ended and the game's
    // installer has looked at the install folder: the state of the main window then, or nothing when it
    // does not open or either does not end within 10 s.
    ServerListScreenState *openSettled();
    // Serves `servers`, opens the window and waits until all of them are in its list (10 s at most): the
    // state of the main window then, or nothing.
    ServerListScreenState *openWith(const QJsonArray &servers);
    // Waits until every item of the window has taken in the last changes (a view its new rows and its
    // current row), as before the next frame. False when that does not happen within the limit.
    bool settled() const;
    void close() { m_page.reset(); }
    QQuickWindow *window() const { return m_page ? m_page->window() : nullptr; }
    // Resizes the window and waits (5 s at most) until its content has the new width: the window system
    // reports the new size after the call, and the layout follows only then.
    void resize(int width) const;

    // Anything in the window by its objectName: items, popups and their contents.
    template <typename T = QObject> T *find(const QString &name) const {
        return m_page ? m_page->find<T>(name) : nullptr;
    }
    QQuickItem *item(const QString &name) const { return find<QQuickItem>(name); }

    // The state of the main window while it is the screen shown.
    ServerListScreenState *screen() const;
    // Opens the settings dialog from the sidebar: its state once it is open, or nothing when it does not
    // open within 5 s.
    SettingsDialogState *openSettings() const;
    QQuickItem *currentScreen() const { return m_page ? m_page->currentScreen() : nullptr; }
    QQuickItem *focusedItem() const { return m_page ? m_page->focusedItem() : nullptr; }
    QStringList screens() const { return m_page ? m_page->screens() : QStringList(); }

    // The note at the bottom of the window ("" when none), and how many wait behind it.
    QString note() const { return find(QStringLiteral("notes"))->property("text").toString(); }
    int pendingNotes() const { return find(QStringLiteral("notes"))->property("pendingCount").toInt(); }

    // The text of the tooltip `tipName` nearest to `target` (in it or around it) once the pointer rests on
    // the middle of `target`; "" when that tooltip does not open within 1.5 s.
    QString toolTipOver(QQuickItem *target, const QString &tipName) const;
    // A left click in the middle of `item`, as the user makes it.
    void click(QQuickItem *target) const;
    void click(const QString &name) const { click(item(name)); }
    // Gives the named field the keyboard focus and types `text` into it, one key event per character.
    void type(const QString &name, const QString &text) const {
        if (m_page)
            m_page->type(name, text);
    }
    bool shows(const QString &name) const {
        QQuickItem *target = item(name);
        return target && target->isVisible();
    }
    QString text(const QString &name) const {
        QObject *target = find(name);
        return target ? target->property("text").toString() : QString();
    }

    static QJsonObject serverObject(const QString &name, int port, int players = 1,
                                    const QString &state = QStringLiteral("online"));

private:
    std::unique_ptr<PageWindow> m_page;
};

} // namespace veltrana::test
