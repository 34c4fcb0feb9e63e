#include "platform/data/Engine.h"

#include "platform/tree/TTreeNodes.h"
