#include "QuorvelVardle/Views/PopoverView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

#include "QuorvelUI/KeyboardPlace.h"
#include "QuorvelUI/Symbols.h"
#include "QuorvelVardle/Theme.h"
#include "QuorvelVardle/Views/AppSymbols.h"
#include "QuorvelVardle/Views/Labels.h"
#include "QuorvelVardle/Views/ViewModel.h"
#include "QuorvelVardle/Views/Widgets.h"
#include "VardleCore/Agents/AgentCatalog.h"
#include "VardleCore/Suite/VardleGlance.h"

namespace QuorvelVardle {

namespace {

QString number(std::int64_t value) { return QString::number(value); }

QLabel* symbolLabel(const QString& name, const QColor& color, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(QuorvelUI::Symbols::pixmap(name, QSize(size, size), color, std::max<qreal>(2.0, parent->devicePixelRatioF())));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    QColor color = Theme::primary();
    color.setAlphaF(0.12);
    palette.setColor(QPalette::Window, color);
    line->setPalette(palette);
    return line;
}

// The button in the prominent style, filled with a tint.
void makeProminent(QPushButton* button, const QColor& tint) {
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none;"
                                         " border-radius: 6px; padding: 4px 12px; }"
                                         "QPushButton:pressed { background: %2; }"
                                         "QPushButton:focus { border: 2px solid %3; padding: 2px 10px; }")
                              .arg(tint.name(), tint.darker(120).name(), tint.darker(170).name()));
}

// One runaway warning: the symbol before the text, in the attention colour.
// A stop of the Tab order after the summary lines, named by its text, so the
// keyboard reaches it; the focus ring shows while the keyboard is on it.
class RunawayLine : public QWidget {
public:
    RunawayLine(const QString& id, QWidget* parent) : QWidget(parent) {
        setObjectName(id);
        setFocusPolicy(Qt::StrongFocus);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        layout->addWidget(symbolLabel(QuorvelUI::Symbols::alertTriangle, Theme::attention(), 14, this), 0,
                          Qt::AlignVCenter);
        label_ = makeWrappingLabel(QString(), Theme::font(Theme::TextStyle::callout), Tone::primary, this);
        setTextColor(label_, Theme::attention());
        layout->addWidget(label_, 1);
    }

    QString text() const { return label_->text(); }
    void setText(const QString& text) {
        if (label_->text() == text) return;
        label_->setText(text);
        setAccessibleName(text);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!hasFocus()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paintFocusRing(painter, QRectF(rect()).adjusted(1.25, 1.25, -1.25, -1.25), palette(), 5);
    }
    void focusInEvent(QFocusEvent* event) override {
        QWidget::focusInEvent(event);
        update();
    }
    void focusOutEvent(QFocusEvent* event) override {
        QWidget::focusOutEvent(event);
        update();
    }

private:
    QLabel* label_ = nullptr;
};

// A runaway line as assistive technology sees it: a notification named by
// its text, which a screen reader reads out as it shows (the popover opening
// with it, or the line coming while the popover is open).
QAccessibleInterface* runawayAccessible(const QString& className, QObject* object) {
    if (className != QLatin1String(QWidget::staticMetaObject.className())) return nullptr;
    if (auto* line = dynamic_cast<RunawayLine*>(object)) return new QAccessibleWidget(line, QAccessible::Notification);
    return nullptr;
}

} // namespace

// ---- SummaryLine ----

SummaryLine::SummaryLine(const QString& icon, const QString& title, QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);

    auto* iconBox = symbolLabel(icon, Theme::accent(), 18, this);
    iconBox->setFixedWidth(22);
    iconBox->setAlignment(Qt::AlignCenter);
    row->addWidget(iconBox, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    title_ = makeLabel(title, Theme::font(Theme::TextStyle::callout, QFont::Medium), Tone::primary, this);
    note_ = makeLabel(QString(), Theme::font(Theme::TextStyle::caption), Theme::attention(), this);
    note_->hide();
    texts->addWidget(title_);
    texts->addWidget(note_);
    row->addLayout(texts);
    row->addStretch(1);

    value_ = makeLabel(QString(), Theme::font(Theme::TextStyle::body),
                       Tone::secondary, this);
    row->addWidget(value_, 0, Qt::AlignVCenter);

    for (QLabel* label : {title_, note_, value_}) label->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SummaryLine::setValue(const QString& value) {
    value_->setText(value);
    nameForAssistiveTechnology();
}

void SummaryLine::setNote(const std::optional<QString>& note) {
    note_->setText(note.value_or(QString()));
    note_->setVisible(note.has_value());
    nameForAssistiveTechnology();
}

QString SummaryLine::title() const { return title_->text(); }
QString SummaryLine::value() const { return value_->text(); }

std::optional<QString> SummaryLine::note() const {
    if (note_->isHidden()) return std::nullopt;
    return note_->text();
}

QSize SummaryLine::sizeHint() const { return layout()->sizeHint(); }
QSize SummaryLine::minimumSizeHint() const { return layout()->minimumSize(); }

void SummaryLine::paintEvent(QPaintEvent*) {
    // Plain style: only a faint highlight while pressed, and the focus ring
    // while the keyboard is on the line.
    if (!isDown() && !hasFocus()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isDown()) {
        QColor color = Theme::primary();
        color.setAlphaF(0.06);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRoundedRect(rect(), 5, 5);
    }
    if (hasFocus()) paintFocusRing(painter, QRectF(rect()).adjusted(1.25, 1.25, -1.25, -1.25), palette(), 5);
}

void SummaryLine::nameForAssistiveTechnology() {
    // What the line shows, in words: its title, value and note.
    QString name = title_->text();
    if (!value_->text().isEmpty()) name += QStringLiteral(", ") + value_->text();
    if (!note_->isHidden() && !note_->text().isEmpty()) name += QStringLiteral(", ") + note_->text();
    // A refresh that changes nothing tells nothing (the toolkit tells every
    // name set, even the same).
    if (accessibleName() != name) setAccessibleName(name);
}

// ---- PopoverView ----

PopoverView::PopoverView(ViewModel& model, OpenWindow openWindow, Terminate terminate, QWidget* parent)
    : QWidget(parent), model_(model), openWindow_(std::move(openWindow)), terminate_(std::move(terminate)) {
    AppSymbols::registerAll();
    static const bool accessible = [] {
        QAccessible::installFactory(runawayAccessible);
        return true;
    }();
    Q_UNUSED(accessible);
    setFixedWidth(popoverWidth);
    // (Return and Enter press the line or button the keyboard is on, as
    // Space does, "Quit" too: Platform/Qt/KeyGate.h.)

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(14);

    auto* titleRow = new QHBoxLayout;
    titleRow->addWidget(makeLabel(QStringLiteral("Quorvel Vardle"), Theme::font(Theme::TextStyle::body, QFont::DemiBold),
                                  Tone::primary, this));
    titleRow->addStretch(1);
    spinner_ = new Spinner(16, this);
    titleRow->addWidget(spinner_, 0, Qt::AlignVCenter);
    stack->addLayout(titleRow);

    // The lines and the runaway block scroll between the title and the
    // buttons where the screen has no room for all of them (many runaway
    // sessions on a low screen): the buttons always show.
    auto* body = new QWidget;
    auto* bodyStack = new QVBoxLayout(body);
    bodyStack->setContentsMargins(0, 0, 0, 0);
    bodyStack->setSpacing(14);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(8);
    ports_ = new SummaryLine(AppSymbols::network, QStringLiteral("Ports"), body);
    containers_ = new SummaryLine(AppSymbols::shippingbox, QStringLiteral("Containers"), body);
    agents_ = new SummaryLine(AppSymbols::cpu, QStringLiteral("Agents"), body);
    for (auto [line, tab] : {std::pair{ports_, Tab::ports}, std::pair{containers_, Tab::containers},
                             std::pair{agents_, Tab::agents}}) {
        const std::string_view name = rawValue(tab);
        line->setObjectName(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
        lines->addWidget(line);
        connect(line, &QAbstractButton::clicked, this, [this, tab = tab] { showTab(tab); });
        line->installEventFilter(this);
        line->setFocusPolicy(Qt::StrongFocus);
    }
    QWidget::setTabOrder(ports_, containers_);
    QWidget::setTabOrder(containers_, agents_);
    bodyStack->addLayout(lines);

    // The runaway block: its divider and labels keep the outer stack's
    // spacing, so they sit 14 apart.
    runawayBlock_ = new QWidget(body);
    runawayLayout_ = new QVBoxLayout(runawayBlock_);
    runawayLayout_->setContentsMargins(0, 0, 0, 0);
    runawayLayout_->setSpacing(14);
    bodyStack->addWidget(runawayBlock_);
    const int margins = stack->contentsMargins().left() + stack->contentsMargins().right();
    // As little as the three lines when it must scroll.
    lines_ = new FittingScroll(body, lines->sizeHint().height());
    lines_->setObjectName(QStringLiteral("lines"));
    lines_->setFixedWidth(popoverWidth - margins);
    stack->addWidget(lines_);

    stack->addWidget(divider(this));

    auto* buttons = new QHBoxLayout;
    openButton_ = new QPushButton(QStringLiteral("Open Vardle"), this);
    makeProminent(openButton_, Theme::accent());
    openButton_->setDefault(true);
    quitButton_ = new QPushButton(QStringLiteral("Quit"), this);
    buttons->addWidget(openButton_);
    buttons->addStretch(1);
    buttons->addWidget(quitButton_);
    stack->addLayout(buttons);
    connect(openButton_, &QPushButton::clicked, this, [this] { showTab(Tab::ports); });
    connect(quitButton_, &QPushButton::clicked, this, [this] {
        if (terminate_) terminate_();
    });

    for (auto signal : {&ViewModel::portsChanged, &ViewModel::runtimesChanged, &ViewModel::sessionsChanged,
                        &ViewModel::statusesChanged, &ViewModel::lastRefreshChanged}) {
        connect(&model_, signal, this, &PopoverView::update);
    }
    update();
}

void PopoverView::focusLine(SummaryLine* line) { line->setFocus(Qt::OtherFocusReason); }

bool PopoverView::eventFilter(QObject* watched, QEvent* event) {
    const std::array<SummaryLine*, 3> lines{ports_, containers_, agents_};
    const auto found = std::find(lines.begin(), lines.end(), watched);
    if (found == lines.end()) return QWidget::eventFilter(watched, event);
    if (event->type() != QEvent::KeyPress) return false;
    const int at = static_cast<int>(found - lines.begin());
    const int last = static_cast<int>(lines.size()) - 1;
    switch (static_cast<QKeyEvent*>(event)->key()) {
    case Qt::Key_Up: focusLine(lines[static_cast<std::size_t>(std::max(at - 1, 0))]); return true;
    case Qt::Key_Down: focusLine(lines[static_cast<std::size_t>(std::min(at + 1, last))]); return true;
    case Qt::Key_Home: focusLine(lines.front()); return true;
    case Qt::Key_End: focusLine(lines.back()); return true;
    case Qt::Key_Left:
    case Qt::Key_Right: return true;
    default: return false;
    }
}

SummaryLine* PopoverView::line(Tab tab) const {
    switch (tab) {
    case Tab::ports: return ports_;
    case Tab::containers: return containers_;
    case Tab::agents: return agents_;
    case Tab::history: return nullptr;
    }
    return nullptr;
}

void PopoverView::showTab(Tab tab) {
    if (model_.tab() != tab) model_.setTab(tab);
    if (openWindow_) openWindow_(QStringLiteral("main"));
}

void PopoverView::update() {
    spinner_->setVisible(!model_.lastRefresh().has_value());

    const auto& ports = model_.ports();
    ports_->setValue(number(VardleCore::VardleCounts::countListening(ports)) + QStringLiteral(" listening"));
    const std::int64_t open = VardleCore::VardleCounts::countOpenToNetwork(ports);
    ports_->setNote(open > 0 ? std::optional(number(open) + QStringLiteral(" on all networks")) : std::nullopt);
    containers_->setValue(number(model_.containersRunning()) + QStringLiteral(" running"));
    agents_->setValue(number(model_.agentsBusy()) + QStringLiteral(" busy of ") +
                      number(static_cast<std::int64_t>(model_.sessions().size())));
    rebuildRunaways();
}

void PopoverView::rebuildRunaways() {
    // What the block says: one line per runaway session, in model order.
    std::vector<std::pair<QString, QString>> wanted;
    for (const VardleCore::AgentSession& session : model_.runaways()) {
        const QString project =
            session.project ? QString::fromStdString(session.project->name()) : QStringLiteral("\u2014");
        const QString text = QString::fromUtf8(VardleCore::displayName(session.tool).data(),
                                               static_cast<int>(VardleCore::displayName(session.tool).size())) +
                             QStringLiteral(" in ") + project + QStringLiteral(" is using a lot");
        wanted.emplace_back(QString::fromStdString(session.id()), text);
    }
    // A session's line stays (with the keyboard on it) while the session
    // runs away; lines come and go with their sessions.
    std::vector<QWidget*> lines;
    QWidget* divided = nullptr;
    while (QLayoutItem* item = runawayLayout_->takeAt(0)) {
        if (auto* line = dynamic_cast<RunawayLine*>(item->widget())) {
            lines.push_back(line);
        } else {
            divided = item->widget();
        }
        delete item;
    }
    // The lines in page order before the change, for the keyboard's place.
    QStringList before{ports_->objectName(), containers_->objectName(), agents_->objectName()};
    for (const QWidget* line : lines) before << line->objectName();
    QWidget* focused = QApplication::focusWidget();
    const std::size_t focusedAt =
        3 + static_cast<std::size_t>(std::find(lines.begin(), lines.end(), focused) - lines.begin());
    std::vector<QWidget*> kept;
    for (const auto& [id, text] : wanted) {
        auto found = std::find_if(lines.begin(), lines.end(), [&id](QWidget* line) { return line->objectName() == id; });
        RunawayLine* line = nullptr;
        if (found != lines.end()) {
            line = static_cast<RunawayLine*>(*found);
            lines.erase(found);
        } else {
            line = new RunawayLine(id, runawayBlock_);
        }
        line->setText(text);
        kept.push_back(line);
    }
    if (focused != nullptr && std::find(lines.begin(), lines.end(), focused) != lines.end()) {
        // The keyboard on a line that goes moves to its neighbour among the
        // lines that stay, as in every list: the next, else the one before
        // (the Agents line at the least). Given before the line hides, so
        // that the toolkit moves it nowhere else first.
        const auto now = [&](const QString& name) -> QWidget* {
            for (SummaryLine* line : {ports_, containers_, agents_}) {
                if (line->objectName() == name) return line;
            }
            const auto found = std::find_if(kept.begin(), kept.end(),
                                            [&name](const QWidget* line) { return line->objectName() == name; });
            return found != kept.end() ? *found : nullptr;
        };
        if (QWidget* heir = QuorvelUI::KeyboardPlace::heirOf(before, focusedAt, now)) heir->setFocus(Qt::OtherFocusReason);
    }
    for (QWidget* gone : lines) {
        gone->hide();
        gone->deleteLater();
    }
    if (divided == nullptr) divided = divider(runawayBlock_);
    runawayLayout_->addWidget(divided);
    QWidget* previous = agents_;
    for (QWidget* line : kept) {
        runawayLayout_->addWidget(line);
        QWidget::setTabOrder(previous, line);
        previous = line;
    }
    QWidget::setTabOrder(previous, openButton_);
    QWidget::setTabOrder(openButton_, quitButton_);
    runawayBlock_->setVisible(model_.hasRunaway());
}

QStringList PopoverView::runawayTexts() const {
    QStringList texts;
    if (!showsRunawayBlock()) return texts;
    for (int i = 0; i < runawayLayout_->count(); ++i) {
        if (const auto* line = dynamic_cast<const RunawayLine*>(runawayLayout_->itemAt(i)->widget())) {
            texts << line->text();
        }
    }
    return texts;
}

bool PopoverView::showsRunawayBlock() const { return !runawayBlock_->isHidden(); }

void PopoverView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // It opens with the keyboard on its first control, every time: set as
    // the popup shows, before the popup gives the keyboard to the control it
    // remembers, so that a reader hears of one control, where Tab starts.
    ports_->setFocus(Qt::PopupFocusReason);
    model_.setIsVisible(true);
}

void PopoverView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    model_.setIsVisible(model_.isWindowOpen());
}

} // namespace QuorvelVardle
