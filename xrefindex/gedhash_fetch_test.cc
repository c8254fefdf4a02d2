#include "xrefindex/gedhash.h"
