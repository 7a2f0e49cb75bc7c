#pragma once
// The titled card that frames a block of content: an optional header (title
// at the leading end, a trailing widget at the other), the content below it,
// padded 20 on every side, on the card colour with a hairline border and
// corners of radius 14.

#include <QFrame>
#include <QString>

#include <optional>

class QLabel;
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

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* titleLabel_ = nullptr;
    QWidget* content_ = nullptr;
    bool hasHeader_ = false;
};

} // namespace QuorvelVardle
