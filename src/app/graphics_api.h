#pragma once

#include <QString>

// The graphics API that the window draws with, chosen once before the first window exists.
//
// Windows: Direct3D 11; where it cannot start (old drivers, virtual machines, remote desktop) OpenGL,
// and where neither starts Qt Quick's software renderer, so that the window is never left blank.
// A choice already made in the environment (QSG_RHI_BACKEND, or QT_QUICK_BACKEND=software) is kept. The
// choice is logged under "veltrana.graphics". Elsewhere: the toolkit's own choice (OpenGL), unlogged.
namespace veltrana::graphics {

enum class Api { Default, Direct3D11, OpenGL, Software };

// Call after the QGuiApplication exists and before any Qt Quick window is made.
Api choose();

// The API's name as the log gives it.
QString name(Api api);

} // namespace veltrana::graphics
