#pragma once

namespace veltrana::style {

// Registers the bundled text fonts (the icon fonts follow with the first icon, see IconFonts) and makes
// Roboto the application's font. Call once, after the QGuiApplication exists and before any QML is loaded.
void initialize();

// Family names of the bundled fonts, as the QML type scale and the icon component use them.
inline constexpr const char *kTextFamily = "Roboto";

} // namespace veltrana::style
