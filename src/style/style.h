#pragma once

#include <QString>

namespace veltrana::style {

// Registers the bundled text fonts (the icon fonts follow with the first icon, see IconFonts) and makes
// Roboto the application's font. Call once, after the QGuiApplication exists and before any QML is loaded.
void initialize();

// initialize() in two halves, so that the start of the process can go on while the fonts are read: the
// first starts registering them on a thread of its own, the second waits for that and sets the
// application's font. Nothing may ask for a font in between (no text laid out, no QML loaded). A process
// that ends before the second half still waits for the thread as its application goes.
void beginInitializing();
void finishInitializing();

// Registers the font at `path` in the program's resources; its id, or -1 (with a warning) when it cannot.
int addBundledFont(const QString &path);

// Family names of the bundled fonts, as the QML type scale and the icon component use them.
inline constexpr const char *kTextFamily = "Roboto";

} // namespace veltrana::style
