#pragma once

class QQmlEngine;

namespace veltrana {

// What the launcher's QML may load: its own resources (qrc:) and the QML modules in the engine's import
// locations, nothing else. On `engine`, a URL interceptor lets qrc: through, lets local QML, JavaScript
// and qmldir files through when they lie in one of the engine's local import folders (as they are when
// this is called), and turns every other address, images and data above all, into an empty one; and
// every network access manager the engine makes answers any request that is not qrc: with an error
// without touching the network. Call once per engine, after its import paths are set and before
// anything is loaded. The launcher's window and the tests' windows are made the same way.
void applyResourcePolicy(QQmlEngine &engine);

} // namespace veltrana
