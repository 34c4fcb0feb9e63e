#pragma once

#include <QStringList>

// An ordered list of strings; duplicates allowed, never sorted behind the caller's back.
using TStringList = QStringList;
