#include "server_list_screen.h"
