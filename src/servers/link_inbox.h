#pragma once

#include "servers/join_link.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class QQmlEngine;

// The join link that waits for the main window: the launcher's own command line and each later start's
// arguments are offered here, and the main window takes the link once it has the master list. One per
// engine, like the notes.
class LinkInbox : public QObject {
    Q_OBJECT

public:
    static inline const QString kUnrecognised = QStringLiteral("Ссылка не распознана");

    static LinkInbox *forEngine(QQmlEngine *engine);

    // Reads the link of a command line (joinlink::onCommandLine). A join link replaces the one waiting
    // and is announced; a malformed or refused one is told in a note and changes nothing. Arguments
    // without a link change nothing either.
    void offer(const QStringList &arguments);
    // The waiting link, which is no longer waiting then.
    std::optional<JoinLink> take();
    bool hasLink() const { return m_link.has_value(); }

signals:
    void arrived();

private:
    explicit LinkInbox(QQmlEngine *engine);

    QQmlEngine *m_engine;
    std::optional<JoinLink> m_link;
};
