#pragma once

#include <QMessageBox>
#include <QString>

// One message box as the program asked for it, and the answer it got.
struct MessageBoxRecord {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons = QMessageBox::NoButton;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    QMessageBox::StandardButton escapeButton = QMessageBox::NoButton;
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
    bool hasOwner = false;   // shown over a window of the program
    bool expected = true;    // false: no answer was queued for it (test mode)
};
