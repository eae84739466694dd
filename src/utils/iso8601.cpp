#include "iso8601.h"
