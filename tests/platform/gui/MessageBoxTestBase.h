#pragma once

#include "platform/gui/MessageDialog.h"
#include "support/QtPrinters.h"

#include <QString>
#include <gtest/gtest.h>
#include <ostream>

// Failed comparisons show texts as text.

// Every test starts with no boxes recorded and no answers queued (the test
// main switched the message boxes into test mode).
class MessageBoxTest : public ::testing::Test {
protected:
    void SetUp() override { MessageDialog::Reset(); }
    void TearDown() override { MessageDialog::Reset(); }

    static const QList<MessageBoxRecord>& Shown() { return MessageDialog::Shown(); }
};
