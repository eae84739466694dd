/*
 * Holds the application's light and dark colour schemes and the colours in force, which fade from
 * one to the other when the mode switches. Both schemes are read once from a JSON resource at
 * construction, and a defect in either ends the program. setDark() picks the target and snapshots
 * the colours showing; the animation then feeds its eased progress to blend(), which rewrites the
 * current colours and announces them. A jump takes the same path with a single blend(1.0).
 */
#include "style/theme.h"

#include <QFile>
#include <QJSEngine>
#include <QJsonDocument>
#include <QQmlEngine>

namespace {
const char *const kSchemeResource = ":/assets/theme/scheme.json";

// "#AARRGGBB" only: the scheme file is generated, so anything else is a broken build.
bool parseArgb(const QString &text, QColor &out) {
    if (text.size() != 9 || !text.startsWith(u'#'))
        return false;
    bool ok = false;
    const uint argb = text.mid(1).toUInt(&ok, 16);
    if (!ok)
        return false;
    // The digits are alpha first, as QRgb orders them: "#80FF0000" gives 0x80FF0000, alpha 128 and
    // red 255. fromRgba() keeps that alpha, where the QColor(QRgb) constructor would ignore it.
    out = QColor::fromRgba(argb);
    return true;
}
} // namespace

Theme::Theme() {
    QFile file(QString::fromLatin1(kSchemeResource));
    const bool opened = file.open(QIODevice::ReadOnly);
    // An unreadable file or malformed JSON ends up as an empty object, which loadScheme() refuses
    // by its size, so one check below covers these cases too.
    const QJsonObject root = opened ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject{};
    const bool ok = loadScheme(root.value(u"light").toObject(), m_lightScheme) &&
                    loadScheme(root.value(u"dark").toObject(), m_darkScheme);
    Q_ASSERT_X(ok, "Theme", "the colour scheme in the resources is missing or incomplete");
    // Q_ASSERT_X vanishes from release builds; qFatal still stops the program there.
    if (!ok)
        qFatal("Theme: the colour scheme in the resources is missing or incomplete");
    m_current = m_darkScheme;

    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    m_animation.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { blend(value.toDouble()); });
}

Theme *Theme::instance() {
    // Created on first use and never deleted, so that pointers to it stay valid until the process
    // ends.
    static Theme *const theme = new Theme;
    return theme;
}

Theme *Theme::create(QQmlEngine *, QJSEngine *) {
    Theme *theme = instance();
    // The object outlives any one engine, so an engine must not take ownership and delete what
    // instance() goes on returning.
    QJSEngine::setObjectOwnership(theme, QJSEngine::CppOwnership);
    return theme;
}

// Requires exactly one colour per role: the size check refuses surplus entries, and a missing name
// reads as an empty string, which parseArgb() refuses. Roles index both roleNames() and the
// scheme, so the two orders must agree. On failure `scheme` may be partly filled.
bool Theme::loadScheme(const QJsonObject &object, Scheme &scheme) {
    if (object.size() != RoleCount)
        return false;
    const QStringList &names = roleNames();
    for (int role = 0; role < RoleCount; ++role) {
        if (!parseArgb(object.value(names[role]).toString(), scheme[role]))
            return false;
    }
    return true;
}

bool Theme::isSwitching() const { return m_animation.state() == QAbstractAnimation::Running; }

void Theme::setDark(bool dark, bool animated) {
    // A jump (not animated) also ends a blend that is still running towards the same scheme.
    if (dark == m_dark && (animated || !isSwitching()))
        return;
    const bool changed = dark != m_dark;
    m_dark = dark;
    // Starting from the colours showing, not from a whole scheme, lets a switch reversed halfway
    // turn back without a visible jump.
    m_from = m_current;
    m_animation.stop();
    // Sent before any colour moves: a handler that reads colours here still gets the old ones, and
    // colorsChanged() follows.
    if (changed)
        emit darkChanged();
    if (animated && m_switchDuration.count() > 0) {
        m_animation.setDuration(int(m_switchDuration.count()));
        m_animation.start();
    } else {
        blend(1.0);
    }
}

void Theme::blend(double progress) {
    const Scheme &to = m_dark ? m_darkScheme : m_lightScheme;
    // The end copies the scheme exactly, leaving no rounding from the float arithmetic below.
    if (progress >= 1.0) {
        m_current = to;
    } else {
        for (int role = 0; role < RoleCount; ++role) {
            const QColor &a = m_from[role];
            const QColor &b = to[role];
            // Linear per channel: from 0.2 to 0.6 at progress 0.25 gives 0.3. The easing is
            // already in `progress`, which is 0.125 after a quarter of the duration.
            auto mix = [progress](float x, float y) { return x + (y - x) * float(progress); };
            m_current[role] = QColor::fromRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()),
                                               mix(a.blueF(), b.blueF()), mix(a.alphaF(), b.alphaF()));
        }
    }
    emit colorsChanged();
}
