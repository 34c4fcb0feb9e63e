#include "platform/data/TTable.h"

#include "platform/gui/TApplication.h"
