#include "login_screen.h"
