/*
 * Gives QML the family name for an icon variant and registers the bundled icon fonts on the first
 * request, through one shared object that the QML engine does not own.
 */
#include "style/icon_fonts.h"

#include "style/style.h"

#include <QJSEngine>
#include <QQmlEngine>

namespace {

void registerIconFonts() {
    static bool done = false;
    if (done)
        return;
    done = true;
    // All three at once: each registration makes the toolkit drop its cached fonts.
    for (const char *file :
         {":/icon-fonts/VeltranaIcons-Filled.ttf", ":/icon-fonts/VeltranaIcons-Outlined.otf",
          ":/icon-fonts/VeltranaIcons-Round.otf"}) {
        veltrana::style::addBundledFont(QString::fromLatin1(file));
    }
}

} // namespace

IconFonts *IconFonts::create(QQmlEngine *, QJSEngine *) {
    static IconFonts *const fonts = new IconFonts;
    QJSEngine::setObjectOwnership(fonts, QJSEngine::CppOwnership);
    return fonts;
}

QString IconFonts::family(const QString &variant) {
    // Comes before the name is returned: text drawn with a family not yet registered would fall
    // back to another font.
    registerIconFonts();
    if (variant == QLatin1String("outlined"))
        return QStringLiteral("Veltrana Icons Outlined");
    if (variant == QLatin1String("rounded"))
        return QStringLiteral("Veltrana Icons Round");
    return QStringLiteral("Veltrana Icons");
}
