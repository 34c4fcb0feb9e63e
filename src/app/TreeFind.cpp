#include "app/TreeFind.h"

// The interface alone: its signal is made by moc.
