#pragma once

#include "platform/data/TDataSet.h"

#include <QStringList>

// Records a data set's five editing events as "Event:state:CustNo" (the state
// and current record the handler would see), so a test compares whole
// sequences: {"BeforeEdit:browse:3", "AfterPost:browse:3"}.
class EventLog {
public:
    explicit EventLog(TDataSet& dataSet)
    {
        dataSet.BeforeEdit = Recorder(QStringLiteral("BeforeEdit"));
        dataSet.BeforeDelete = Recorder(QStringLiteral("BeforeDelete"));
        dataSet.AfterInsert = Recorder(QStringLiteral("AfterInsert"));
        dataSet.AfterPost = Recorder(QStringLiteral("AfterPost"));
        dataSet.AfterDelete = Recorder(QStringLiteral("AfterDelete"));
    }

    QStringList events;

private:
    TDataSetNotifyEvent Recorder(const QString& name)
    {
        return [this, name](TDataSet* dataSet) {
            static const char* const states[] = {"inactive", "browse", "edit", "insert"};
            const TField* custNo = dataSet->FindField(QStringLiteral("CustNo"));
            events << QStringLiteral("%1:%2:%3").arg(name, QLatin1String(states[int(dataSet->State())]),
                                                     custNo ? custNo->AsString() : QString());
        };
    }
};
