/*
 * Keeps at most one parsed join link between offer() and take(), in an object that the engine owns
 * as its child.
 */
#include "servers/link_inbox.h"

#include "ui/notes.h"

#include <QQmlEngine>

#include <utility>

LinkInbox::LinkInbox(QQmlEngine *engine) : QObject(engine), m_engine(engine) {}

LinkInbox *LinkInbox::forEngine(QQmlEngine *engine) {
    if (!engine)
        return nullptr;
    // The constructor makes the engine the parent, which is how later calls find the same inbox.
    auto *inbox = engine->findChild<LinkInbox *>(QString(), Qt::FindDirectChildrenOnly);
    if (!inbox)
        inbox = new LinkInbox(engine);
    return inbox;
}

void LinkInbox::offer(const QStringList &arguments) {
    const joinlink::CommandLineLink found = joinlink::onCommandLine(arguments);
    if (found.kind == joinlink::CommandLineLink::Kind::None)
        return;
    std::optional<JoinLink> link;
    if (found.kind == joinlink::CommandLineLink::Kind::Link)
        link = joinlink::parse(found.text);
    if (!link) {
        if (Notes *notes = Notes::forEngine(m_engine))
            notes->show(kUnrecognised);
        return;
    }
    // Stored before the signal, so a slot run directly by arrived() can already take() it.
    m_link = std::move(link);
    emit arrived();
}

std::optional<JoinLink> LinkInbox::take() {
    return std::exchange(m_link, std::nullopt);
}
