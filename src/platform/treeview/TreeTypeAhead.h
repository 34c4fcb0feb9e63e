#pragma once

#include <QString>
#include <functional>
#include <optional>

class TTreeNode;
class VisibleRows;

// Typing in a tree view finds the next row shown whose caption starts with
// what was typed (any case), from the row after the current one and round to
// the top. Keys that come within the application's keyboard input interval
// of each other add up; the same key again moves on to the next match.
class TreeTypeAhead {
public:
    // Milliseconds on a clock that never goes back: the system's steady
    // clock unless another is given (a test's, which it moves itself).
    using Clock = std::function<qint64()>;

    TreeTypeAhead();
    void SetClock(Clock clock);

    // A key that opens or closes nodes ends what was being typed: a letter
    // after it starts a search of its own.
    void Break() { m_lastKey.reset(); }
    // What typing search finds among rows, from the shown node current is
    // on (nullptr: none); nullptr when it finds nothing.
    TTreeNode* Find(const QString& search, TTreeNode* current, const VisibleRows& rows);

private:
    Clock m_clock;
    QString m_typed;                 // what was typed so far
    std::optional<qint64> m_lastKey;  // when the last key came
};
