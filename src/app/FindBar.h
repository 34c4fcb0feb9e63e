#pragma once

#include <QWidget>
#include <functional>
#include <memory>

class IndexedFind;
class TreeFind;
class QLabel;
class QLineEdit;
class QTimer;
class TTreeView;

// The find field under the tree and, beside it, how many companies match:
// "No matches", "1 match", "N matches" while typing, "K of N" once the user
// has gone to a match. Enter or F3 goes to the next match, Shift with either
// to the previous one; Escape closes the field and gives the focus back to
// the tree. Hidden until opened.
//
// A screen reader hears the count once typing pauses, and the company a
// jump selects with its city, its country and "K of N".
class FindBar : public QWidget {
    Q_OBJECT
public:
    FindBar(TTreeView& tree, QWidget* parent);
    ~FindBar() override;

    // Shows the field with its text selected and the focus in it.
    void Open();
    void Close();
    // Next (forward) or previous match, selected in the tree.
    void GoTo(bool forward);
    // A tree read a level at a time finds in the database instead, through
    // the find index: make gives that find when the field is first opened
    // (it connects then); when it cannot run, the field says why.
    void UseIndexedFind(std::function<std::unique_ptr<IndexedFind>()> make);
    // Where nothing can be found (a tree read a level at a time, without the
    // find index in the database): the count's place says so and why, and
    // nothing is counted (the why in full in its tooltip). Empty: finding
    // works again.
    void SetUnavailable(const QString& text, const QString& why = {});
    QString Unavailable() const { return m_unavailable; }

    QLineEdit* Field() const { return m_field; }
    QLabel* CountLabel() const { return m_count; }
    TreeFind& Find() const { return *m_find; }
    // Finds with find from now on (the bar owns it): a tree read a level at
    // a time finds in the database.
    void UseFind(TreeFind* find);
    // Whether the find in use has counted the present text.
    bool IsCounted() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowCount();
    void SpeakCountWhenDone();
    // The find in use, unless finding is unavailable.
    void SetFindText(const QString& text);
    void MakeIndexedFind();

    TTreeView& m_tree;
    QLineEdit* m_field;
    QLabel* m_count;
    TreeFind* m_find;
    QTimer* m_countPause;
    // The text changed since the count was last spoken.
    bool m_countToSpeak = false;
    QString m_unavailable;
    std::function<std::unique_ptr<IndexedFind>()> m_makeIndexed;
    // Whether the user has gone to a match since the text last changed: the
    // label then tells which match the selection is.
    bool m_moved = false;
};
