#include "shown_text.h"

namespace {

// A label lays its whole text out again on every change, resize and paint, on the GUI thread.
// Each bound keeps one of those passes within a few milliseconds on a slow machine, so that
// neither a stream nor a resize stalls the window (see bench_layout).

// About ten pages: a reply of megabytes would take seconds. The bubble shows a part of the
// reply's beginning this long, so that the walk through it is bounded too.
constexpr int max_shown_chars = 20000;
// About ten pages too; each line is laid out on its own, so 100,000 short lines, well under the
// characters' bound, took a quarter of a second.
constexpr int max_shown_lines = 500;
// Unicode's Stream-Safe Text Format allows no more than 30 marks (non-starters) in a row, and no
// script needs more; one letter under 20,000 accents took over a second at each change.
constexpr int max_marks_on_one_character = 30;
// A change between left-to-right and right-to-left letters starts a run that is shaped on its
// own; 20,000 characters that change at nearly every letter took 0.15 s.
constexpr int max_direction_changes = 1000;

enum class Direction { none, left_to_right, right_to_left };

bool is_mark(char32_t code_point)
{
    switch (QChar::category(code_point)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return QChar::combiningClass(code_point) != 0;
    }
}

bool is_line_break(char32_t code_point)
{
    return code_point == '\n' || code_point == QChar::LineSeparator || code_point == QChar::ParagraphSeparator;
}

Direction strong_direction(char32_t code_point)
{
    switch (QChar::direction(code_point)) {
    case QChar::DirL:
        return Direction::left_to_right;
    case QChar::DirR:
    case QChar::DirAL:
        return Direction::right_to_left;
    default:
        return Direction::none;
    }
}

// Walks the message one code point at a time and keeps what stays within the bounds.
class ShownTextBuilder {
public:
    explicit ShownTextBuilder(const QString& message) : message_(message) {}

    QString build()
    {
        for (int at = 0; at < message_.size();) {
            const int length = code_point_length(at);
            if (at + length > max_shown_chars) {
                shortened_ = true;
                break;
            }
            const char32_t code_point = length == 2 ? QChar::surrogateToUcs4(message_.at(at), message_.at(at + 1))
                                                    : message_.at(at).unicode();
            marks_in_row_ = is_mark(code_point) ? marks_in_row_ + 1 : 0;
            if (marks_in_row_ > max_marks_on_one_character) {
                shortened_ = true;  // left out; what follows the marks is still shown
            } else if (!fits(code_point)) {
                shortened_ = true;
                break;
            } else {
                shown_.append(message_.constData() + at, length);
            }
            at += length;
        }
        return shortened_ ? shown_ + QStringLiteral("\n[… texte abrégé à l’écran]") : shown_;
    }

private:
    // Two for a surrogate pair; one for any other unit, a lone surrogate included.
    int code_point_length(int at) const
    {
        return message_.at(at).isHighSurrogate() && at + 1 < message_.size() && message_.at(at + 1).isLowSurrogate()
                   ? 2
                   : 1;
    }

    // Whether the code point keeps the text shown within the bounds on lines and directions.
    bool fits(char32_t code_point)
    {
        if (is_line_break(code_point) && ++lines_ > max_shown_lines)
            return false;
        const Direction direction = strong_direction(code_point);
        if (direction != Direction::none) {
            if (direction_ != Direction::none && direction != direction_ && ++direction_changes_ > max_direction_changes)
                return false;
            direction_ = direction;
        }
        return true;
    }

    const QString& message_;
    QString shown_;
    bool shortened_ = false;
    int marks_in_row_ = 0;
    int lines_ = 1;
    int direction_changes_ = 0;
    Direction direction_ = Direction::none;
};

}  // namespace

QString shown_text(const QString& message)
{
    return ShownTextBuilder(message).build();
}
