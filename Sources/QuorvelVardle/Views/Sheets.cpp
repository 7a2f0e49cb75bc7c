#include "QuorvelVardle/Views/Sheets.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <variant>
#include <vector>

#include "Common/Overloaded.h"
#include "Platform/Qt/KeyGate.h"
#include "QuorvelUI/Symbols.h"
#include "QuorvelVardle/Theme.h"
#include "QuorvelVardle/Views/Labels.h"
#include "QuorvelVardle/Views/ViewModel.h"
#include "QuorvelVardle/Views/Widgets.h"

namespace QuorvelVardle {

namespace {

using TS = Theme::TextStyle;

QString q(const std::string& text) { return QString::fromStdString(text); }

// A sheet's title: it wraps between words, and a word too long for a line
// (a program's long name) fills the lines from where it starts; beyond three
// lines it loses characters in its middle, so that both its start and its
// end ("?") always show.
QLabel* title(const QString& text) {
    auto* label = new ElidedLabel(text, 3, Qt::ElideMiddle);
    label->setFillsLines(true);
    label->setFont(Theme::font(TS::title3, QFont::DemiBold));
    setTextColor(label, Theme::primary());
    label->setObjectName(QStringLiteral("title"));
    return label;
}

QLabel* explanation(const QString& text) {
    QLabel* label = makeWrappingLabel(text, Theme::font(TS::callout), Tone::secondary);
    label->setObjectName(QStringLiteral("explanation"));
    return label;
}

QVBoxLayout* stackOf(QWidget* widget, int spacing, int margin = 0) {
    auto* stack = new QVBoxLayout(widget);
    stack->setContentsMargins(margin, margin, margin, margin);
    stack->setSpacing(spacing);
    return stack;
}

// The height of widget at width, by its layout when it has one.
int heightAt(const QWidget& widget, int width) {
    return widget.hasHeightForWidth() ? widget.heightForWidth(width) : widget.sizeHint().height();
}

// A scroll area without a frame of its own that scrolls only up and down.
QScrollArea* verticalScroller(QWidget* content, const QString& name) {
    auto* scroll = new QScrollArea;
    scroll->setObjectName(name);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    return scroll;
}

// Keeps a sheet within its screen. Everything above the buttons sits in a
// scroll area that shows it whole wherever there is room. When there is not,
// the parts that can be long (a command, a list, a message) are made lower,
// the highest first, and scroll inside while everything else shows; only
// when even that is not enough does all above the buttons scroll. The
// buttons always show.
class ScreenFit final : public QObject {
public:
    explicit ScreenFit(QDialog& sheet) : QObject(&sheet), sheet_(sheet) {}

    // Everything above the buttons, in a scroll area that is the first item
    // of the sheet's layout.
    void setContent(QScrollArea* content) { content_ = content; }

    // A text that may be made as low as least pixels.
    void addText(WrappingText* text, int least) { parts_.push_back({text, nullptr, least, 0}); }
    // A list that is least to most pixels high, as its rows need.
    void addList(QScrollArea* list, int least, int most) { parts_.push_back({nullptr, list, least, most}); }

    // Sets the parts' heights and the sheet's for a sheet at most room
    // pixels high.
    void fit(int room) {
        room = std::max(room, 1);
        // Nothing inside changes while the sheet is up: the same room gives
        // the same heights (the window moves without the sheet being
        // measured again).
        if (!content_ || (room == fittedRoom_ && sheet_.width() == fittedWidth_)) {
            return;
        }
        fittedRoom_ = room;
        fittedWidth_ = sheet_.width();
        limit(-1);
        int height = sheetHeight(wholeContentHeight());
        if (height > room && !parts_.empty()) {
            // The highest level of the long parts at which the sheet fits.
            int low = 0;
            int high = wholeContentHeight();
            limit(low);
            if (sheetHeight(wholeContentHeight()) <= room) {
                while (low < high) {
                    const int middle = low + (high - low + 1) / 2;
                    limit(middle);
                    if (sheetHeight(wholeContentHeight()) <= room) {
                        low = middle;
                    } else {
                        high = middle - 1;
                    }
                }
            }
            limit(low);
            height = sheetHeight(wholeContentHeight());
        }
        int content = wholeContentHeight();
        if (height > room) {
            // Even the long parts at their lowest leave no room: what is
            // above the buttons scrolls as a whole.
            content = std::max(content - (height - room), 1);
        }
        content_->setVerticalScrollBarPolicy(content < wholeContentHeight() ? Qt::ScrollBarAsNeeded
                                                                             : Qt::ScrollBarAlwaysOff);
        content_->setFixedHeight(content);
        QLayout* layout = sheet_.layout();
        layout->invalidate();
        layout->activate();
        sheet_.setFixedHeight(sheetHeight(content));
    }

private:
    struct Part {
        WrappingText* text;
        QScrollArea* list;
        int least;
        int most;
    };

    // Every long part at most level pixels high (but never lower than its
    // least), or each as high as its content for a level below 0.
    void limit(int level) {
        for (const Part& part : parts_) {
            QWidget* widget = part.text ? static_cast<QWidget*>(part.text) : part.list;
            if (part.text) {
                part.text->setHeightLimit(level < 0 ? 0 : std::max(level, part.least));
            } else {
                const int whole = std::clamp(part.list->widget()->sizeHint().height(), part.least, part.most);
                part.list->setFixedHeight(level < 0 ? whole : std::min(whole, std::max(level, part.least)));
            }
            // The layouts between the part and the sheet ask again.
            for (QWidget* step = widget; step && step != &sheet_; step = step->parentWidget()) {
                step->updateGeometry();
                if (QLayout* layout = step->layout()) {
                    layout->invalidate();
                }
            }
        }
    }

    int contentWidth() const {
        const QMargins margins = sheet_.layout()->contentsMargins();
        return sheet_.width() - margins.left() - margins.right();
    }

    // The height of everything above the buttons, shown whole.
    int wholeContentHeight() const { return heightAt(*content_->widget(), contentWidth()); }

    // The sheet's height with content pixels above the buttons.
    int sheetHeight(int content) const {
        const QLayout* layout = sheet_.layout();
        const QMargins margins = layout->contentsMargins();
        int height = margins.top() + content + margins.bottom();
        for (int i = 0; i < layout->count(); ++i) {
            QLayoutItem* item = layout->itemAt(i);
            if (item->widget() == content_ || item->isEmpty()) {
                continue;
            }
            height += layout->spacing() + item->sizeHint().height();
        }
        return height;
    }

    QDialog& sheet_;
    QScrollArea* content_ = nullptr;
    std::vector<Part> parts_;
    int fittedRoom_ = -1;
    int fittedWidth_ = -1;
};

ScreenFit* screenFitOf(const QDialog& sheet) {
    for (QObject* child : sheet.children()) {
        if (auto* fit = dynamic_cast<ScreenFit*>(child)) {
            return fit;
        }
    }
    return nullptr;
}

// Puts everything above the buttons into a scroll area of its own, the
// first item of the sheet's frame; the buttons follow it.
void frameSheet(QDialog& sheet, QVBoxLayout* frame, QWidget* body) {
    QScrollArea* content = verticalScroller(body, QStringLiteral("content"));
    // Only the parts inside take the keyboard.
    content->setFocusPolicy(Qt::NoFocus);
    frame->addWidget(content);
    screenFitOf(sheet)->setContent(content);
}

// The least height of a long text: three of its lines.
int leastTextHeight(const WrappingText& text) { return text.linesHeight(3); }

// What the window manager draws around a window, once it has been shown.
QMargins decoration(const QWidget& window) {
    const QRect frame = window.frameGeometry();
    const QRect inner = window.geometry();
    return {inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
            frame.bottom() - inner.bottom()};
}

// The lists of items of a sheet: its scroll areas but the one around
// everything above the buttons.
QList<QScrollArea*> itemLists(const QDialog& sheet) {
    QList<QScrollArea*> lists = sheet.findChildren<QScrollArea*>();
    lists.removeIf([](const QScrollArea* area) { return area->objectName() == QLatin1String("content"); });
    return lists;
}

// A list of items is a Tab stop only when there is something to scroll to,
// as its height within the screen decides.
void updateListTabStops(const QDialog& sheet) {
    for (auto* list : itemLists(sheet)) {
        const bool scrolls = list->widget() && list->widget()->sizeHint().height() > list->height();
        list->setFocusPolicy(scrolls ? Qt::StrongFocus : Qt::NoFocus);
    }
}

// The sheet's window is known to assistive technology by its title, and
// described by what it says first: a confirmation by its explanation (or its
// detail), a notice by its message; a notice's detail, a text of its own, is
// read after it. A list of items is named. The Tab
// order follows the sheet from its top: from the last button it goes round
// to the first text, box or list above them.
void nameForAssistiveTechnology(QDialog& sheet, const QString& listName) {
    if (const auto* title = sheet.findChild<QLabel*>(QStringLiteral("title"))) {
        sheet.setAccessibleName(title->accessibleName().isEmpty() ? title->text() : title->accessibleName());
    }
    for (const char* name : {"explanation", "message", "detail"}) {
        if (const auto* text = sheet.findChild<QWidget*>(QLatin1String(name))) {
            const auto* label = qobject_cast<const QLabel*>(text);
            const QString words = label ? label->text() : text->accessibleName();
            if (!words.isEmpty()) {
                sheet.setAccessibleDescription(words);
                break;
            }
        }
    }
    for (auto* list : itemLists(sheet)) {
        list->setAccessibleName(listName);
    }
    updateListTabStops(sheet);
}

} // namespace

QString sheetTitle() { return QStringLiteral("Quorvel Vardle"); }

void placeAsSheet(QDialog& sheet) {
    QWidget* owner = sheet.parentWidget() ? sheet.parentWidget()->window() : nullptr;
    // The screen of the window the sheet belongs to, less its panels.
    QScreen* screen = owner ? owner->screen() : sheet.screen();
    const QRect area = screen ? screen->availableGeometry() : QRect();
    // Room for the sheet's own frame: as the window manager draws it once
    // it is known, else as it draws the window's.
    QMargins frame = decoration(sheet);
    if (owner) {
        const QMargins ownerFrame = decoration(*owner);
        frame = {std::max(frame.left(), ownerFrame.left()), std::max(frame.top(), ownerFrame.top()),
                 std::max(frame.right(), ownerFrame.right()), std::max(frame.bottom(), ownerFrame.bottom())};
    }
    const int room = area.isValid() ? area.height() - frame.top() - frame.bottom() : QWIDGETSIZE_MAX;
    // The width is fixed; the height is what the content needs at that
    // width, within the screen.
    if (ScreenFit* fit = screenFitOf(sheet); fit && sheet.layout()) {
        fit->fit(room);
        updateListTabStops(sheet);
    }
    if (!owner) {
        return;
    }
    // At the top centre of the window, moved only as far as needed to lie
    // wholly on the screen.
    const QRect window = owner->geometry();
    int x = window.x() + (window.width() - sheet.width()) / 2;
    int y = window.y();
    if (area.isValid()) {
        const int outerWidth = frame.left() + sheet.width() + frame.right();
        const int outerHeight = frame.top() + sheet.height() + frame.bottom();
        x = std::max(area.left(), std::min(x, area.left() + area.width() - outerWidth));
        y = std::max(area.top(), std::min(y, area.top() + area.height() - outerHeight));
    }
    sheet.move(x, y);
}

// ---- Confirmation ----

ConfirmSheet::ConfirmSheet(ViewModel& model, PendingAction action, QWidget* parent)
    : QDialog(parent), model_(model), action_(std::move(action)) {
    setObjectName(QStringLiteral("ConfirmSheet"));
    // Window-modal from the start; the focus rules may show it without
    // modality until the user goes to it.
    setWindowModality(Qt::WindowModal);
    setWindowTitle(sheetTitle());
    actionID_ = action_.id();
    setFixedWidth(560);
    new ScreenFit(*this);
    QVBoxLayout* frame = stackOf(this, 14, 24);
    // Each case has its body; a case without one does not build.
    QWidget* const body = std::visit(Common::Overloaded{
                                         [this](const PendingAction::Stop& stop) { return stopBody(stop); },
                                         [this](const PendingAction::QuitApp& quit) { return quitBody(quit); },
                                         [this](const PendingAction::Container& container) {
                                             return containerBody(container);
                                         },
                                     },
                                     action_.value);
    // The buttons stay below what may scroll.
    QWidget* buttonRow = cancel_->parentWidget();
    body->layout()->removeWidget(buttonRow);
    frameSheet(*this, frame, body);
    frame->addWidget(buttonRow);
    placeAsSheet(*this);
    nameForAssistiveTechnology(*this, QStringLiteral("Items"));
    // Its buttons take no press that comes too soon after it came on the
    // screen (a bounce, a double press that opened it); a destructive confirm
    // button takes no Return either, by what it is.
    Platform::KeyGate::confirmation(*this);
}

QWidget* ConfirmSheet::stopBody(const PendingAction::Stop& stop) {
    const VardleCore::StopPlan& plan = stop.plan;
    const QString name = q(plan.label.value_or(plan.target.name));
    auto* body = new QWidget;
    QVBoxLayout* stack = stackOf(body, 14);
    stack->addWidget(title(QStringLiteral("Stop ") + name + QStringLiteral("?")));

    auto* rows = new QWidget;
    rows->setObjectName(QStringLiteral("rows"));
    QVBoxLayout* rowStack = stackOf(rows, 8);
    rowStack->addWidget(row(stop.session ? QStringLiteral("Session") : QStringLiteral("Process"),
                            name + QStringLiteral(" (pid %1)").arg(plan.target.identity.pid), false));
    if (plan.port) {
        rowStack->addWidget(row(QStringLiteral("Port"), QString::number(*plan.port), false));
    }
    if (plan.project) {
        rowStack->addWidget(row(QStringLiteral("Project"), q(plan.project->shownPath()), false));
    }
    QString command;
    if (!plan.target.commandLine.empty()) {
        QStringList words;
        for (const std::string& word : plan.target.commandLine) {
            words << q(word);
        }
        command = words.join(QLatin1Char(' '));
    } else {
        command = q(plan.target.path.value_or(plan.target.name));
    }
    rowStack->addWidget(row(QStringLiteral("Command"), command, true));
    if (!plan.chain.empty()) {
        QStringList names;
        for (const VardleCore::ProcessRef& ancestor : plan.chain) {
            names << q(ancestor.name);
        }
        rowStack->addWidget(row(QStringLiteral("Started by"), names.join(QStringLiteral(" \u2190 ")), false));
    }
    stack->addWidget(rows);

    if (plan.promotionReason) {
        auto* reason = new QWidget;
        reason->setObjectName(QStringLiteral("promotionReason"));
        auto* line = new QHBoxLayout(reason);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(6);
        line->addWidget(new SymbolView(QuorvelUI::Symbols::arrowUpForward, Theme::accent(), 12), 0, Qt::AlignTop);
        QLabel* text = makeWrappingLabel(q(*plan.promotionReason), Theme::font(TS::callout));
        setTextColor(text, Theme::accent());
        line->addWidget(text, 1);
        stack->addWidget(reason);
    }
    const QString signal = q(std::string(VardleCore::StopPlan::signalName()));
    stack->addWidget(explanation(QStringLiteral("Sends ") + signal +
                                 QStringLiteral(" once, the request the kill command sends by default, and waits up "
                                                "to 10 s. Vardle never forces a process to stop.")));
    stack->addWidget(buttons(QStringLiteral("Send ") + signal, true));
    return body;
}

QWidget* ConfirmSheet::quitBody(const PendingAction::QuitApp& quit) {
    const QString name = q(quit.name);
    auto* body = new QWidget;
    QVBoxLayout* stack = stackOf(body, 14);
    stack->addWidget(title(QStringLiteral("Quit ") + name + QStringLiteral("?")));
    stack->addWidget(row(QStringLiteral("Application"), q(quit.bundlePath), false));
    stack->addWidget(explanation(QStringLiteral("This asks ") + name +
                                 QStringLiteral(" to quit with one SIGTERM, the request the kill command sends by "
                                                "default. It may not ask to save first. Nothing is forced.")));
    stack->addWidget(buttons(QStringLiteral("Quit ") + name, true));
    return body;
}

QWidget* ConfirmSheet::containerBody(const PendingAction::Container& container) {
    const ContainerRequest& request = container.request;
    auto* body = new QWidget;
    QVBoxLayout* stack = stackOf(body, 14);
    stack->addWidget(title(q(request.title)));
    QLabel* detail = explanation(q(request.detail));
    detail->setObjectName(QStringLiteral("detail"));
    stack->addWidget(detail);
    if (!request.items.empty()) {
        auto* items = new QWidget;
        QVBoxLayout* itemStack = stackOf(items, 4, 0);
        for (const std::string& item : request.items) {
            auto* label = new ElidedLabel(q(item));
            label->setObjectName(QStringLiteral("item"));
            label->setFont(Theme::font(TS::callout));
            itemStack->addWidget(label);
        }
        itemStack->addStretch(1);
        QScrollArea* scroll = verticalScroller(items, QStringLiteral("items"));
        scroll->setFixedHeight(std::clamp(items->sizeHint().height(), 60, 180));
        screenFitOf(*this)->addList(scroll, 60, 180);
        stack->addWidget(scroll);
    }
    auto* section = new QWidget;
    QVBoxLayout* sectionStack = stackOf(section, 4);
    sectionStack->addWidget(makeLabel(QStringLiteral("This command will run"), Theme::font(TS::caption), Tone::secondary));
    auto* box = new RoundedBox(Theme::card(), 8);
    QVBoxLayout* boxStack = stackOf(box, 0, 10);
    // The exact command, whole: long ids wrap between any two characters.
    auto* command = new WrappingText(q(container.commandText),
                                     Theme::font(TS::callout, QFont::Normal, Theme::Design::monospaced),
                                     Theme::primary());
    command->setObjectName(QStringLiteral("command"));
    // Where the screen has no room for all of it, it scrolls inside its box.
    screenFitOf(*this)->addText(command, leastTextHeight(*command));
    boxStack->addWidget(command);
    sectionStack->addWidget(box);
    stack->addWidget(section);
    stack->addWidget(buttons(QStringLiteral("Run"), !request.destructive));
    return body;
}

QWidget* ConfirmSheet::row(const QString& label, const QString& value, bool mono) {
    auto* line = new QWidget;
    line->setObjectName(QStringLiteral("row"));
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    QLabel* name = makeLabel(label, Theme::font(TS::body), Tone::secondary);
    name->setObjectName(QStringLiteral("label"));
    name->setFixedWidth(78);
    layout->addWidget(name, 0, Qt::AlignTop);
    // The value exactly as it is, whole: it wraps where the row ends (long
    // paths and commands anywhere inside a word), is selected and copied
    // without the breaks the display added, and where the screen has no room
    // for all of it scrolls inside.
    auto* text = new WrappingText(value,
                                  Theme::font(TS::callout, QFont::Normal,
                                              mono ? Theme::Design::monospaced : Theme::Design::proportional),
                                  Theme::primary());
    text->setObjectName(QStringLiteral("value"));
    // The value's first line shares the label's baseline.
    const QFontMetrics labelMetrics(name->font());
    const QFontMetrics valueMetrics(text->font());
    text->setContentsMargins(0, std::max(0, labelMetrics.ascent() - valueMetrics.ascent()) + 1, 0, 0);
    text->setAccessibleName(label);
    screenFitOf(*this)->addText(text, leastTextHeight(*text));
    layout->addWidget(text, 1, Qt::AlignTop);
    return line;
}

QWidget* ConfirmSheet::buttons(const QString& confirm, bool isDefault) {
    auto* line = new QWidget;
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"));
    cancel_->setObjectName(QStringLiteral("cancel"));
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, &ConfirmSheet::reject);
    layout->addWidget(cancel_);
    confirm_ = isDefault ? new ProminentButton(confirm, Theme::accent()) : new DestructiveButton(confirm);
    confirm_->setObjectName(QStringLiteral("confirm"));
    confirm_->setAutoDefault(false);
    confirm_->setDefault(isDefault);
    connect(confirm_, &QPushButton::clicked, this, [this] {
        if (decided_) {
            return;
        }
        decided_ = true;
        model_.confirm(actionID_);
        done(QDialog::Accepted);
    });
    layout->addWidget(confirm_);
    keyboardOnFirstButton();
    return line;
}

void ConfirmSheet::reject() {
    if (!decided_) {
        decided_ = true;
        model_.cancel(actionID_);
    }
    QDialog::reject();
}

void ConfirmSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    placeAsSheet(*this);
    keyboardOnFirstButton();
}

void ConfirmSheet::keyboardOnFirstButton() {
    // On the default button, which Return, Enter and Space press; on Cancel
    // where there is none (a destructive action): no key reaches a
    // destructive button by itself.
    if (confirm_ && confirm_->isDefault()) {
        confirm_->setFocus();
    } else if (cancel_) {
        cancel_->setFocus();
    }
}

// ---- Notice ----

NoticeSheet::NoticeSheet(ViewModel& model, Notice notice, QWidget* parent)
    : QDialog(parent), model_(model), notice_(std::move(notice)) {
    setObjectName(QStringLiteral("NoticeSheet"));
    setWindowModality(Qt::WindowModal);
    setWindowTitle(sheetTitle());
    setFixedWidth(520);
    ScreenFit* fit = new ScreenFit(*this);
    QVBoxLayout* frame = stackOf(this, 14, 24);
    auto* body = new QWidget;
    QVBoxLayout* stack = stackOf(body, 14);
    stack->addWidget(title(q(notice_.title)));
    // The message and the detail are shown whole: long ids and paths wrap
    // between any two characters when no blank lets them break.
    auto* message = new WrappingText(q(notice_.message), Theme::font(TS::body), Theme::primary());
    message->setObjectName(QStringLiteral("message"));
    fit->addText(message, leastTextHeight(*message));
    stack->addWidget(message);

    if (!notice_.survivors.empty()) {
        auto* list = new QWidget;
        QVBoxLayout* listStack = stackOf(list, 6);
        for (const VardleCore::ProcessRef& survivor : notice_.survivors) {
            auto* line = new QWidget;
            line->setObjectName(QStringLiteral("survivor"));
            auto* layout = new QHBoxLayout(line);
            layout->setContentsMargins(0, 0, 0, 0);
            auto* text = new QWidget;
            QVBoxLayout* textStack = stackOf(text, 2);
            const QString whose = q(survivor.name) + QStringLiteral(" (pid %1)").arg(survivor.identity.pid);
            QLabel* name = makeLabel(whose, Theme::font(TS::body, QFont::Medium));
            name->setObjectName(QStringLiteral("name"));
            textStack->addWidget(name);
            QStringList words;
            for (const std::string& word : survivor.commandLine) {
                words << q(word);
            }
            auto* command = new ElidedLabel(words.join(QLatin1Char(' ')));
            command->setObjectName(QStringLiteral("commandLine"));
            command->setFont(Theme::font(TS::caption));
            setTextColor(command, Theme::secondary());
            textStack->addWidget(command);
            layout->addWidget(text, 1, Qt::AlignVCenter);
            auto* stop = new QPushButton(QStringLiteral("Stop\u2026"));
            // Whose line it is, for a reader that lands straight on the button.
            stop->setAccessibleDescription(QStringLiteral("Stop ") + whose);
            stop->setAutoDefault(false);
            const VardleCore::ProcessRef process = survivor;
            connect(stop, &QPushButton::clicked, this, [this, process] {
                if (decided_) {
                    return;
                }
                decided_ = true;
                model_.dismissNotice(notice_.id);
                model_.requestStop(process);
                done(QDialog::Accepted);
            });
            stops_.push_back(stop);
            layout->addWidget(stop, 0, Qt::AlignVCenter);
            listStack->addWidget(line);
        }
        listStack->addStretch(1);
        QScrollArea* scroll = verticalScroller(list, QStringLiteral("survivors"));
        scroll->setFixedHeight(std::clamp(list->sizeHint().height(), 80, 220));
        fit->addList(scroll, 80, 220);
        stack->addWidget(scroll);
    }
    if (notice_.detail) {
        auto* detail = new WrappingText(q(*notice_.detail),
                                        Theme::font(TS::caption, QFont::Normal, Theme::Design::monospaced),
                                        Theme::secondary());
        detail->setObjectName(QStringLiteral("detail"));
        fit->addText(detail, leastTextHeight(*detail));
        stack->addWidget(detail);
    }
    auto* line = new QHBoxLayout;
    line->addStretch(1);
    ok_ = new QPushButton(QStringLiteral("OK"));
    ok_->setObjectName(QStringLiteral("ok"));
    ok_->setAutoDefault(false);
    ok_->setDefault(true);
    connect(ok_, &QPushButton::clicked, this, &NoticeSheet::accept);
    line->addWidget(ok_);
    frameSheet(*this, frame, body);
    frame->addLayout(line);
    placeAsSheet(*this);
    nameForAssistiveTechnology(*this, QStringLiteral("Still running"));
    Platform::KeyGate::confirmation(*this);
    ok_->setFocus();
}

void NoticeSheet::accept() {
    if (!decided_) {
        decided_ = true;
        model_.dismissNotice(notice_.id);
    }
    QDialog::accept();
}

void NoticeSheet::reject() {
    if (!decided_) {
        decided_ = true;
        model_.dismissNotice(notice_.id);
    }
    QDialog::reject();
}

void NoticeSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    placeAsSheet(*this);
    ok_->setFocus();
}

} // namespace QuorvelVardle
