import QtQuick
import Veltrana.Style

// A Material icon drawn from the bundled icon fonts by its ligature name, e.g. "rocket_launch".
// `variant` is "filled" (the default), "outlined" or "rounded"; any other value draws filled.
// An icon is one glyph `size` pixels square: a name the font does not know shows up as wide text.
Text {
    id: icon

    property string name
    property string variant: "filled"
    property real size: 24

    text: icon.name
    color: Theme.onSurface
    font.family: IconFonts.family(icon.variant)
    font.pixelSize: icon.size
    font.hintingPreference: Font.PreferNoHinting
    textFormat: Text.PlainText
    renderType: Text.QtRendering
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    lineHeightMode: Text.FixedHeight
    lineHeight: icon.size
    Accessible.ignored: true
}
