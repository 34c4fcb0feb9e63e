#pragma once

#include "platform/controls/TNavigateBtn.h"
#include "platform/controls/TDataLink.h"
#include "platform/data/TDataSource.h"

#include <QMetaObject>
#include <QPointer>
#include <QWidget>
#include <array>

class QToolButton;

// A bar of buttons acting on a data source's data set: Insert, Delete, Edit,
// Post and Cancel, in that order (those in VisibleButtons are shown). Each is
// enabled only when its action makes sense for the data set's state, and all
// are disabled while the data source is off. Delete asks for confirmation
// first. Errors of an action go to the application's standard error box.
// From the keyboard the bar is one tab stop; the arrow keys move between its
// buttons, Space or Enter presses one.
class TDBNavigator : public QWidget {
    Q_OBJECT
public:
    explicit TDBNavigator(QWidget* parent = nullptr);
    ~TDBNavigator() override;

    TDataSource* DataSource() const { return m_link.DataSource(); }
    void SetDataSource(TDataSource* dataSource);
    TButtonSet VisibleButtons() const { return m_visible; }
    void SetVisibleButtons(const TButtonSet& buttons);
    // Whether Delete asks "Delete record?" first (on by default).
    bool ConfirmDelete() const { return m_confirmDelete; }
    void SetConfirmDelete(bool confirm) { m_confirmDelete = confirm; }

    QToolButton* Button(TNavigateBtn button) const { return m_buttons[button]; }
    // What a click on the button does, enabled or not.
    void BtnClick(TNavigateBtn button);

    static QString Hint(TNavigateBtn button);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void UpdateGlyphs();
    void UpdateGlyph(TNavigateBtn kind);
    void UpdateButtons();
    // Whether the button at index is shown and enabled.
    bool Usable(int index) const;
    void UpdateTabStop();

    std::array<QToolButton*, nbCancel + 1> m_buttons {};
    TDataLink m_link;
    TButtonSet m_visible { nbInsert, nbDelete, nbEdit, nbPost, nbCancel };
    bool m_confirmDelete = true;
    int m_tabStop = -1;  // the one button Tab reaches; -1 while none is usable
};
