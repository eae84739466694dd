/*
 * Offers one shared set of theme colours to C++ and QML, indexed by role. Two schemes are loaded
 * at construction and stay as they are; a third array holds what is on display, and the role
 * properties read from it. A call to setDark() changes the chosen scheme first, then moves the
 * displayed colours there in one step or over an animation. Every change of the displayed colours
 * is announced by a single signal shared by the role properties, so QML bindings follow each step
 * of a blend.
 */
#pragma once

#include <QColor>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QVariantAnimation>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <chrono>

class QQmlEngine;
class QJSEngine;

// The colour roles of the current theme, as one QML singleton. Both schemes come from the generated
// scheme file in the resources; switching between them blends every role over a short animation so
// that screens keep their place and only change colour.
class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(bool dark READ isDark NOTIFY darkChanged FINAL)
    Q_PROPERTY(QColor background READ background NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor onBackground READ onBackground NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor surface READ surface NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor surfaceDim READ surfaceDim NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor surfaceBright READ surfaceBright NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor surfaceContainerLowest READ surfaceContainerLowest NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor surfaceContainerLow READ surfaceContainerLow NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor surfaceContainer READ surfaceContainer NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor surfaceContainerHigh READ surfaceContainerHigh NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor surfaceContainerHighest READ surfaceContainerHighest NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor onSurface READ onSurface NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor surfaceVariant READ surfaceVariant NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor onSurfaceVariant READ onSurfaceVariant NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor inverseSurface READ inverseSurface NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor inverseOnSurface READ inverseOnSurface NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor outline READ outline NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor outlineVariant READ outlineVariant NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor shadow READ shadow NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor scrim READ scrim NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor surfaceTint READ surfaceTint NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor primary READ primary NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor onPrimary READ onPrimary NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor primaryContainer READ primaryContainer NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor onPrimaryContainer READ onPrimaryContainer NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor inversePrimary READ inversePrimary NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor secondary READ secondary NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor onSecondary READ onSecondary NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor secondaryContainer READ secondaryContainer NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor onSecondaryContainer READ onSecondaryContainer NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor tertiary READ tertiary NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor onTertiary READ onTertiary NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor tertiaryContainer READ tertiaryContainer NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor onTertiaryContainer READ onTertiaryContainer NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor error READ error NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor onError READ onError NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor errorContainer READ errorContainer NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor onErrorContainer READ onErrorContainer NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor primaryFixed READ primaryFixed NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor primaryFixedDim READ primaryFixedDim NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor onPrimaryFixed READ onPrimaryFixed NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor onPrimaryFixedVariant READ onPrimaryFixedVariant NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor secondaryFixed READ secondaryFixed NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor secondaryFixedDim READ secondaryFixedDim NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor onSecondaryFixed READ onSecondaryFixed NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor onSecondaryFixedVariant READ onSecondaryFixedVariant NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor tertiaryFixed READ tertiaryFixed NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor tertiaryFixedDim READ tertiaryFixedDim NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor onTertiaryFixed READ onTertiaryFixed NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor onTertiaryFixedVariant READ onTertiaryFixedVariant NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor primaryPaletteKeyColor READ primaryPaletteKeyColor NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor secondaryPaletteKeyColor READ secondaryPaletteKeyColor NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor tertiaryPaletteKeyColor READ tertiaryPaletteKeyColor NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor neutralPaletteKeyColor READ neutralPaletteKeyColor NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor neutralVariantPaletteKeyColor READ neutralVariantPaletteKeyColor NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor screenBackground READ screenBackground NOTIFY colorsChanged FINAL)

public:
    // Index of a colour in each Scheme array. The values run from 0 without gaps, and loadScheme()
    // looks up roleNames() by the same number, so a changed order here must be matched there or
    // colours land in the wrong roles. A new role also needs its accessor, its Q_PROPERTY, its
    // name and an entry in both schemes of the resource file; without the entries the program
    // stops in the constructor.
    enum Role {
        R_background,
        R_onBackground,
        R_surface,
        R_surfaceDim,
        R_surfaceBright,
        R_surfaceContainerLowest,
        R_surfaceContainerLow,
        R_surfaceContainer,
        R_surfaceContainerHigh,
        R_surfaceContainerHighest,
        R_onSurface,
        R_surfaceVariant,
        R_onSurfaceVariant,
        R_inverseSurface,
        R_inverseOnSurface,
        R_outline,
        R_outlineVariant,
        R_shadow,
        R_scrim,
        R_surfaceTint,
        R_primary,
        R_onPrimary,
        R_primaryContainer,
        R_onPrimaryContainer,
        R_inversePrimary,
        R_secondary,
        R_onSecondary,
        R_secondaryContainer,
        R_onSecondaryContainer,
        R_tertiary,
        R_onTertiary,
        R_tertiaryContainer,
        R_onTertiaryContainer,
        R_error,
        R_onError,
        R_errorContainer,
        R_onErrorContainer,
        R_primaryFixed,
        R_primaryFixedDim,
        R_onPrimaryFixed,
        R_onPrimaryFixedVariant,
        R_secondaryFixed,
        R_secondaryFixedDim,
        R_onSecondaryFixed,
        R_onSecondaryFixedVariant,
        R_tertiaryFixed,
        R_tertiaryFixedDim,
        R_onTertiaryFixed,
        R_onTertiaryFixedVariant,
        R_primaryPaletteKeyColor,
        R_secondaryPaletteKeyColor,
        R_tertiaryPaletteKeyColor,
        R_neutralPaletteKeyColor,
        R_neutralVariantPaletteKeyColor,
        R_screenBackground,
        // Not a colour but the number of roles, 55 at present: it sizes the arrays, bounds the
        // loops and is the exact number of entries each scheme must have. It has to stay last,
        // with new roles placed before it.
        RoleCount
    };

    // Default length of a blend; setSwitchDuration() replaces it for one Theme object.
    static constexpr std::chrono::milliseconds kSwitchDuration{200};

    // Creates the theme on the first call, which loads the schemes, and returns the same object
    // from then on. It is not deleted by this class, so the pointer may be kept.
    static Theme *instance();
    // Called by the QML engine for its singleton. It returns the object of instance(), so C++ and
    // QML see the same state, and marks it as owned by C++ so that the engine does not delete it.
    static Theme *create(QQmlEngine *, QJSEngine *);

    // The names of every role, in the order of the enum; the scheme file must hold exactly these.
    static const QStringList &roleNames();

    // The scheme last chosen, not the one on display: during an animated switch to light this is
    // already false while the colours are still mixed.
    bool isDark() const { return m_dark; }
    // Selects the dark or the light scheme; animated blends over switchDuration(), otherwise at once.
    void setDark(bool dark, bool animated);
    // True while a blend is running. A jump, or an animated switch with a duration of zero, does
    // not make it true.
    bool isSwitching() const;
    std::chrono::milliseconds switchDuration() const { return m_switchDuration; }
    // Takes effect at the next animated switch; a blend already running keeps its length. With
    // zero or a negative duration, setDark() jumps even when asked to animate.
    void setSwitchDuration(std::chrono::milliseconds duration) { m_switchDuration = duration; }

    // The colour on display, which is a mixture while a blend runs. `role` must be below
    // RoleCount, since the array access is not checked.
    QColor color(Role role) const { return m_current[role]; }
    // The colour as loaded from the scheme file, whichever scheme is chosen and whether or not a
    // blend is running. The same limit on `role` applies.
    QColor schemeColor(bool dark, Role role) const { return (dark ? m_darkScheme : m_lightScheme)[role]; }

    // The READ functions of the role properties. Each returns its slot of the displayed colours,
    // so QML sees the intermediate steps of a blend, and each must name the enumerator that
    // belongs to its property.
    QColor background() const { return m_current[R_background]; }
    QColor onBackground() const { return m_current[R_onBackground]; }
    QColor surface() const { return m_current[R_surface]; }
    QColor surfaceDim() const { return m_current[R_surfaceDim]; }
    QColor surfaceBright() const { return m_current[R_surfaceBright]; }
    QColor surfaceContainerLowest() const { return m_current[R_surfaceContainerLowest]; }
    QColor surfaceContainerLow() const { return m_current[R_surfaceContainerLow]; }
    QColor surfaceContainer() const { return m_current[R_surfaceContainer]; }
    QColor surfaceContainerHigh() const { return m_current[R_surfaceContainerHigh]; }
    QColor surfaceContainerHighest() const { return m_current[R_surfaceContainerHighest]; }
    QColor onSurface() const { return m_current[R_onSurface]; }
    QColor surfaceVariant() const { return m_current[R_surfaceVariant]; }
    QColor onSurfaceVariant() const { return m_current[R_onSurfaceVariant]; }
    QColor inverseSurface() const { return m_current[R_inverseSurface]; }
    QColor inverseOnSurface() const { return m_current[R_inverseOnSurface]; }
    QColor outline() const { return m_current[R_outline]; }
    QColor outlineVariant() const { return m_current[R_outlineVariant]; }
    QColor shadow() const { return m_current[R_shadow]; }
    QColor scrim() const { return m_current[R_scrim]; }
    QColor surfaceTint() const { return m_current[R_surfaceTint]; }
    QColor primary() const { return m_current[R_primary]; }
    QColor onPrimary() const { return m_current[R_onPrimary]; }
    QColor primaryContainer() const { return m_current[R_primaryContainer]; }
    QColor onPrimaryContainer() const { return m_current[R_onPrimaryContainer]; }
    QColor inversePrimary() const { return m_current[R_inversePrimary]; }
    QColor secondary() const { return m_current[R_secondary]; }
    QColor onSecondary() const { return m_current[R_onSecondary]; }
    QColor secondaryContainer() const { return m_current[R_secondaryContainer]; }
    QColor onSecondaryContainer() const { return m_current[R_onSecondaryContainer]; }
    QColor tertiary() const { return m_current[R_tertiary]; }
    QColor onTertiary() const { return m_current[R_onTertiary]; }
    QColor tertiaryContainer() const { return m_current[R_tertiaryContainer]; }
    QColor onTertiaryContainer() const { return m_current[R_onTertiaryContainer]; }
    QColor error() const { return m_current[R_error]; }
    QColor onError() const { return m_current[R_onError]; }
    QColor errorContainer() const { return m_current[R_errorContainer]; }
    QColor onErrorContainer() const { return m_current[R_onErrorContainer]; }
    QColor primaryFixed() const { return m_current[R_primaryFixed]; }
    QColor primaryFixedDim() const { return m_current[R_primaryFixedDim]; }
    QColor onPrimaryFixed() const { return m_current[R_onPrimaryFixed]; }
    QColor onPrimaryFixedVariant() const { return m_current[R_onPrimaryFixedVariant]; }
    QColor secondaryFixed() const { return m_current[R_secondaryFixed]; }
    QColor secondaryFixedDim() const { return m_current[R_secondaryFixedDim]; }
    QColor onSecondaryFixed() const { return m_current[R_onSecondaryFixed]; }
    QColor onSecondaryFixedVariant() const { return m_current[R_onSecondaryFixedVariant]; }
    QColor tertiaryFixed() const { return m_current[R_tertiaryFixed]; }
    QColor tertiaryFixedDim() const { return m_current[R_tertiaryFixedDim]; }
    QColor onTertiaryFixed() const { return m_current[R_onTertiaryFixed]; }
    QColor onTertiaryFixedVariant() const { return m_current[R_onTertiaryFixedVariant]; }
    QColor primaryPaletteKeyColor() const { return m_current[R_primaryPaletteKeyColor]; }
    QColor secondaryPaletteKeyColor() const { return m_current[R_secondaryPaletteKeyColor]; }
    QColor tertiaryPaletteKeyColor() const { return m_current[R_tertiaryPaletteKeyColor]; }
    QColor neutralPaletteKeyColor() const { return m_current[R_neutralPaletteKeyColor]; }
    QColor neutralVariantPaletteKeyColor() const { return m_current[R_neutralVariantPaletteKeyColor]; }
    QColor screenBackground() const { return m_current[R_screenBackground]; }

signals:
    // Sent once when the choice changes, before any colour moves: a handler that reads a role here
    // still gets the old colour, and isSwitching() is false because the previous blend has been
    // stopped. Jumping to the end of a running blend towards the same scheme does not send it.
    void darkChanged();
    // Sent after each call of blend(), when all roles have been written: once for a jump, and
    // repeatedly during an animation.
    void colorsChanged();

private:
    using Scheme = std::array<QColor, RoleCount>;
    // Private, so that instance() stays the only way to make a Theme. Starts out dark and at rest,
    // without sending a signal.
    Theme();
    // Fills `scheme` from an object of role names and "#AARRGGBB" strings. False on the first
    // entry that does not fit; the roles before it are then already written, so the result must
    // not be used.
    static bool loadScheme(const QJsonObject &object, Scheme &scheme);
    // Sets the displayed colours to the point `progress` between m_from and the chosen scheme,
    // where 0 is the start and 1 the target. It finds the target through m_dark, so setDark() must
    // update that first.
    void blend(double progress);

    // Has to agree with the scheme the constructor copies into m_current. As it starts true, a
    // first setDark(true, ...) returns without a signal.
    bool m_dark = true;
    Scheme m_lightScheme{};
    Scheme m_darkScheme{};
    // The colours on display. Written by the constructor and blend() alone.
    Scheme m_current{};
    // The displayed colours at the moment of the last switch, which need not equal either scheme.
    // Each step mixes from here and not from m_current, which the step before has already moved;
    // mixing from that would add the steps up and run ahead of the easing curve.
    Scheme m_from{};
    // Runs from 0 to 1 and passes each value to blend(). With its InOutQuad curve and 200 ms, the
    // progress is 0.125 after 50 ms and 0.5 after 100 ms. setDark() sets the duration before each
    // start.
    QVariantAnimation m_animation;
    std::chrono::milliseconds m_switchDuration = kSwitchDuration;
};
