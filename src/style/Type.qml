pragma Singleton
import QtQuick

// The Material 3 type scale in Roboto. Sizes and letter spacing are in pixels; the line height that
// goes with each style is in the matching *LineHeight property where text wraps.
QtObject {
    id: typeScale
    readonly property string family: "Roboto"

    readonly property font displaySmall: Qt.font({ family: typeScale.family, pixelSize: 36, weight: Font.Normal, letterSpacing: 0 })

    readonly property font headlineLarge: Qt.font({ family: typeScale.family, pixelSize: 32, weight: Font.Normal, letterSpacing: 0 })
    readonly property font headlineMedium: Qt.font({ family: typeScale.family, pixelSize: 28, weight: Font.Normal, letterSpacing: 0 })
    readonly property font headlineSmall: Qt.font({ family: typeScale.family, pixelSize: 24, weight: Font.Normal, letterSpacing: 0 })

    readonly property font titleLarge: Qt.font({ family: typeScale.family, pixelSize: 22, weight: Font.Normal, letterSpacing: 0 })
    readonly property font titleMedium: Qt.font({ family: typeScale.family, pixelSize: 16, weight: Font.Medium, letterSpacing: 0.15 })
    readonly property font titleSmall: Qt.font({ family: typeScale.family, pixelSize: 14, weight: Font.Medium, letterSpacing: 0.1 })

    readonly property font bodyLarge: Qt.font({ family: typeScale.family, pixelSize: 16, weight: Font.Normal, letterSpacing: 0.5 })
    readonly property font bodyMedium: Qt.font({ family: typeScale.family, pixelSize: 14, weight: Font.Normal, letterSpacing: 0.25 })
    readonly property font bodySmall: Qt.font({ family: typeScale.family, pixelSize: 12, weight: Font.Normal, letterSpacing: 0.4 })

    readonly property font labelLarge: Qt.font({ family: typeScale.family, pixelSize: 14, weight: Font.Medium, letterSpacing: 0.1 })
    readonly property font labelMedium: Qt.font({ family: typeScale.family, pixelSize: 12, weight: Font.Medium, letterSpacing: 0.5 })
    readonly property font labelSmall: Qt.font({ family: typeScale.family, pixelSize: 11, weight: Font.Medium, letterSpacing: 0.5 })

    readonly property int displaySmallLineHeight: 44
    readonly property int headlineLargeLineHeight: 40
    readonly property int headlineMediumLineHeight: 36
    readonly property int headlineSmallLineHeight: 32
    readonly property int titleLargeLineHeight: 28
    readonly property int titleMediumLineHeight: 24
    readonly property int titleSmallLineHeight: 20
    readonly property int bodyLargeLineHeight: 24
    readonly property int bodyMediumLineHeight: 20
    readonly property int bodySmallLineHeight: 16
    readonly property int labelLargeLineHeight: 20
    readonly property int labelMediumLineHeight: 16
    readonly property int labelSmallLineHeight: 16
}
