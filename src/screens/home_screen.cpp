#include "home_screen.h"
