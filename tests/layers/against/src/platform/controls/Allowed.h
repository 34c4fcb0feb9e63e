#pragma once

#include "platform/data/TDataSource.h"
#include "platform/gui/TApplication.h"

#include <QSvgRenderer>
#include <QWidget>
