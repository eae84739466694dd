#include "register_screen.h"
