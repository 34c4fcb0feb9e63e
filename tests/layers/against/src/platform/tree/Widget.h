#pragma once

#include "platform/tree/TTreeNodes.h"

#include <QWidget>
