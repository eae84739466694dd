#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

// The four navigation operations on the window's one stack of routes. The window's frame carries
// them out on its StackView; screens (QML or their C++ state) only name routes from the table.
class Navigator : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static Navigator *create(QQmlEngine *engine, QJSEngine *);
    // The navigator of the window that an object of this engine is shown in.
    static Navigator *forEngine(QQmlEngine *engine);

    // Every route on the stack is removed and `route` becomes the only one.
    Q_INVOKABLE bool replaceAll(const QString &route);
    // `route` is opened above the current one.
    Q_INVOKABLE bool push(const QString &route);
    // The topmost route is removed and `route` takes its place; routes beneath stay.
    Q_INVOKABLE bool replaceTop(const QString &route);
    // The dialog on top, or else the topmost route, is removed.
    Q_INVOKABLE void pop();

    // Dialogs report themselves while open, so that pop() closes the topmost one first.
    Q_INVOKABLE void dialogOpened(QObject *dialog);
    Q_INVOKABLE void dialogClosed(QObject *dialog);

signals:
    void replaceAllRequested(const QUrl &page);
    void pushRequested(const QUrl &page);
    void replaceTopRequested(const QUrl &page);
    void popRequested();

private:
    explicit Navigator(QObject *parent) : QObject(parent) {}
    QList<QPointer<QObject>> m_dialogs;
};
