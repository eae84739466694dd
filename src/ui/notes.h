#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <chrono>

class QQmlEngine;
class QJSEngine;

// The short notes at the bottom of the window: a screen posts a message, and the window shows the
// messages one after another, each for `duration`. One per engine, like the navigator.
class Notes : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int duration READ duration CONSTANT FINAL)

public:
    static constexpr std::chrono::milliseconds kDuration{4000};

    // Production values by default; tests shorten them before the window is made.
    struct Settings {
        std::chrono::milliseconds duration = kDuration;
    };
    static Settings &settings();

    static Notes *create(QQmlEngine *engine, QJSEngine *);
    static Notes *forEngine(QQmlEngine *engine);

    int duration() const { return int(settings().duration.count()); }

    // Queues `text` behind the notes already waiting.
    Q_INVOKABLE void show(const QString &text);

signals:
    void posted(const QString &text);

private:
    explicit Notes(QObject *parent) : QObject(parent) {}
};
