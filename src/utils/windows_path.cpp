#include "windows_path.h"
