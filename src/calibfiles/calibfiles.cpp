#include "calibfiles.h"
