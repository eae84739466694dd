/*
 * Passes a screen's messages to the window through the posted() signal, with one object per
 * engine, kept as the engine's child. Nothing is stored here, so a message posted while nothing is
 * connected is lost.
 */
#include "ui/notes.h"

#include <QJSEngine>
#include <QQmlEngine>

Notes::Settings &Notes::settings() {
    // One instance shared by all engines, and writable through the reference.
    static Settings instance;
    return instance;
}

Notes *Notes::forEngine(QQmlEngine *engine) {
    if (!engine)
        return nullptr;
    auto *notes = engine->findChild<Notes *>(QString(), Qt::FindDirectChildrenOnly);
    if (!notes)
        notes = new Notes(engine);
    return notes;
}

Notes *Notes::create(QQmlEngine *engine, QJSEngine *) {
    Notes *notes = forEngine(engine);
    QJSEngine::setObjectOwnership(notes, QJSEngine::CppOwnership);
    return notes;
}

void Notes::show(const QString &text) {
    emit posted(text);
}
