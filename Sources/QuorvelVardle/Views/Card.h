#pragma once
// The titled card that frames a block of content: an optional header (title
// at the leading end, a trailing widget at the other), the content below it,
// padded 20 on every side, on the card colour with a hairline border and
// corners of radius 14.

#include <QFrame>
#include <QString>

#include <optional>

class QLabel;
class QLayout;
class QVBoxLayout;

namespace QuorvelVardle {

class Card : public QFrame {
    Q_OBJECT
public:
    // The content is reparented into the card. With neither a title nor a
    // trailing widget the card has no header row at all.
    Card(std::optional<QString> title, QWidget* trailing, QWidget* content, QWidget* parent = nullptr);

    // The header's title label, or null when the card has no title.
    QLabel* titleLabel() const { return titleLabel_; }
    QWidget* content() const { return content_; }
    // Whether the card shows a header row.
    bool hasHeader() const { return hasHeader_; }
    // Lets the content reach `bleed` into the card's padding at the sides,
    // for content that draws beyond its parts (a list's focus ring around a
    // row); the content pads its other parts by as much, and the header
    // keeps its place.
    void setContentBleed(int bleed);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* stack_ = nullptr;
    QLayout* header_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    QWidget* content_ = nullptr;
    bool hasHeader_ = false;
};

} // namespace QuorvelVardle
