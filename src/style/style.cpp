/*
 * Loads the files of the font resource folder into the font database once, then sets the
 * application's default font by family name.
 */
#include "style.h"

#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QtGlobal>

namespace veltrana::style {

void initialize() {
    static bool done = false;
    if (done)
        return;
    done = true;
    const QDir fonts(QStringLiteral(":/fonts"));
    for (const QString &name : fonts.entryList(QDir::Files)) {
        // A negative id means failure: it is logged and the remaining files still load.
        if (QFontDatabase::addApplicationFont(fonts.filePath(name)) < 0)
            qWarning("Could not load the bundled font %s", qPrintable(name));
    }
    QFont font(QString::fromLatin1(kTextFamily));
    font.setPixelSize(14);
    QGuiApplication::setFont(font);
}

} // namespace veltrana::style
