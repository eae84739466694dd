#include "servers/link_inbox.h"

#include "ui/notes.h"

#include <QQmlEngine>

#include <algorithm>
#include <utility>

LinkInbox::LinkInbox(QQmlEngine *engine) : QObject(engine), m_engine(engine) {}

LinkInbox *LinkInbox::forEngine(QQmlEngine *engine) {
    if (!engine)
        return nullptr;
    auto *inbox = engine->findChild<LinkInbox *>(QString(), Qt::FindDirectChildrenOnly);
    if (!inbox)
        inbox = new LinkInbox(engine);
    return inbox;
}

void LinkInbox::offer(const QStringList &arguments) {
    const auto found = std::find_if(arguments.begin(), arguments.end(), joinlink::looksLikeLink);
    if (found == arguments.end())
        return;
    std::optional<JoinLink> link = joinlink::parse(*found);
    if (!link) {
        if (Notes *notes = Notes::forEngine(m_engine))
            notes->show(kUnrecognised);
        return;
    }
    m_link = std::move(link);
    emit arrived();
}

std::optional<JoinLink> LinkInbox::take() {
    return std::exchange(m_link, std::nullopt);
}
