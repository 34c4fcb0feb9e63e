#include "platform/application/Exception.h"
#include "platform/data/Engine.h"
#include "platform/data/postgres/PostgresDriver.h"

#include <QSqlDatabase>
#include <QString>
