#include "guide/ConnectionGuideView.h"

#include <QtCore/QEvent>
#include <QtGui/QAccessible>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QSpacerItem>
#include <QtWidgets/QVBoxLayout>
#include <cmath>
#include <tuple>

#include "appmodel/ConnectionGuideService.h"
#include "common/MainQueueBridge.h"
#include "common/Theme.h"
#include "foundation/Task.h"
#include "foundation/UserDefaults.h"

namespace tolvane {

namespace {

const std::string platformDefault = "connectionGuidePlatform";
// How far the checklist slides down as it comes.
constexpr double checklistFall = 10;
// Frames of the looping pictures, at most 30 a second.
constexpr int frameInterval = 33;

// The scene as assistive technology reads it: its texts, the platform
// choice and the checklist, without the drawing row.
class AccessibleGuideScene : public QAccessibleWidget {
  public:
    explicit AccessibleGuideScene(GuideScene* scene) : QAccessibleWidget(scene) {}
    int childCount() const override { return readChildren().size(); }
    QAccessibleInterface* child(int index) const override {
        const auto children = readChildren();
        return index >= 0 && index < children.size() ? children[index] : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return readChildren().indexOf(const_cast<QAccessibleInterface*>(child));
    }

  private:
    QList<QAccessibleInterface*> readChildren() const {
        QList<QAccessibleInterface*> children;
        for (int i = 0, count = QAccessibleWidget::childCount(); i < count; ++i) {
            auto* child = QAccessibleWidget::child(i);
            if (child && !qobject_cast<GuideIllustration*>(child->object())) children << child;
        }
        return children;
    }
};

QAccessibleInterface* guideSceneAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String("tolvane::GuideScene") && object && object->isWidgetType())
        return new AccessibleGuideScene(static_cast<GuideScene*>(object));
    return nullptr;
}

ConnectionGuideView::HintFactory& hintFactory() {
    static ConnectionGuideView::HintFactory factory;
    return factory;
}

}  // namespace

void ConnectionGuideView::setConnectingHint(HintFactory factory) {
    hintFactory() = std::move(factory);
}

ConnectionGuideView::ConnectionGuideView(std::shared_ptr<UserDefaults> defaults,
                                         std::shared_ptr<ConnectionGuideService> guide,
                                         Reconnect reconnectDevice, const ConnectionStage& stage,
                                         QWidget* parent)
    : QWidget(parent),
      defaults_(std::move(defaults)),
      guide_(std::move(guide)),
      reconnect_(std::move(reconnectDevice)),
      state_(Motion::reduceMotion()) {
    setObjectName(QStringLiteral("connectionGuide"));
    static const bool accessible = [] {
        QAccessible::installFactory(&guideSceneAccessible);
        return true;
    }();
    (void)accessible;
    if (defaults_)
        if (auto stored = defaults_->string(platformDefault))
            platform_ = Guide::platformNamed(*stored).value_or(Guide::Platform::apple);

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scene_ = new GuideScene;
    scene_->setObjectName(QStringLiteral("guideScene"));
    auto* column = new QVBoxLayout(scene_);
    column->setContentsMargins(0, 24, 0, 24);
    column->setSpacing(0);
    column->addStretch(1);
    illustration_ = new GuideIllustration(scene_);
    column->addWidget(illustration_);
    // The texts and the checklist take the same place under the drawing.
    auto* lower = new QWidget(scene_);
    lower->setObjectName(QStringLiteral("guideLowerBlock"));
    auto* places = new QGridLayout(lower);
    places->setContentsMargins(0, 0, 0, 0);
    places->setSpacing(0);
    column->addWidget(lower);

    textBlock_ = new QWidget(lower);
    textBlock_->setObjectName(QStringLiteral("guideTexts"));
    textColumn_ = new QVBoxLayout(textBlock_);
    textColumn_->setContentsMargins(0, 20, 0, 0);
    textColumn_->setSpacing(8);
    title_ = new QLabel(textBlock_);
    title_->setObjectName(QStringLiteral("guideTitle"));
    title_->setFont(Theme::font(Theme::TextStyle::title2, QFont::DemiBold));
    title_->setAlignment(Qt::AlignHCenter);
    title_->setWordWrap(true);
    textColumn_->addWidget(title_);
    picker_ = new QWidget(textBlock_);
    picker_->setAccessibleName(tr("Device"));
    auto* segments = new QHBoxLayout(picker_);
    segments->setContentsMargins(0, 0, 0, 2);
    segments->setSpacing(0);
    apple_ = new QPushButton(tr("iPhone && iPad"), picker_);
    android_ = new QPushButton(tr("Android"), picker_);
    choices_ = new QButtonGroup(this);
    choices_->setExclusive(true);
    for (auto* choice : {apple_, android_}) {
        choice->setCheckable(true);
        choice->setFont(Theme::font(Theme::TextStyle::callout));
        choices_->addButton(choice);
        segments->addWidget(choice);
    }
    textColumn_->addWidget(picker_, 0, Qt::AlignHCenter);
    connect(apple_, &QPushButton::clicked, this, [this] { setPlatform(Guide::Platform::apple); });
    connect(android_, &QPushButton::clicked, this, [this] { setPlatform(Guide::Platform::android); });
    subtitle_ = new QLabel(textBlock_);
    subtitle_->setObjectName(QStringLiteral("guideSubtitle"));
    subtitle_->setAlignment(Qt::AlignHCenter);
    subtitle_->setWordWrap(true);
    subtitle_->setMaximumWidth(400);
    subtitle_->setFont(Theme::font(Theme::TextStyle::body));
    Theme::setForeground(subtitle_, Theme::Color::secondary);
    textColumn_->addWidget(subtitle_);
    help_ = new QLabel(textBlock_);
    help_->setObjectName(QStringLiteral("guideHelp"));
    help_->setAlignment(Qt::AlignHCenter);
    help_->setWordWrap(true);
    help_->setMaximumWidth(400);
    help_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    help_->setFont(Theme::font(Theme::TextStyle::footnote));
    Theme::setForeground(help_, Theme::Color::secondary);
    textColumn_->addWidget(help_);
    places->addWidget(textBlock_, 0, 0, Qt::AlignHCenter | Qt::AlignTop);
    textFade_ = new QGraphicsOpacityEffect(textBlock_);
    textBlock_->setGraphicsEffect(textFade_);

    checklistBay_ = new QWidget(lower);
    checklistBay_->setObjectName(QStringLiteral("guideChecklistBay"));
    auto* bay = new QVBoxLayout(checklistBay_);
    bay->setContentsMargins(0, 0, 0, 0);
    bay->setSpacing(0);
    checklist_ = new DeveloperModeChecklist(checklistBay_);
    checklist_->setActions([this] { reveal(); }, [this] { reconnect(); });
    checklist_->hovered = [this](bool inside) {
        state_.setHovering(inside, Motion::now());
        schedule();
    };
    // Grows as the checklist comes, so that it slides down into its place.
    checklistLift_ = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    bay->addItem(checklistLift_);
    bay->addWidget(checklist_, 0, Qt::AlignHCenter);
    places->addWidget(checklistBay_, 0, 0, Qt::AlignHCenter | Qt::AlignTop);
    checklistFade_ = new QGraphicsOpacityEffect(checklist_);
    checklist_->setGraphicsEffect(checklistFade_);
    column->addStretch(1);
    scroll_->setWidget(scene_);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll_);

    frames_.setInterval(frameInterval);
    connect(&frames_, &QTimer::timeout, this, [this] { tick(); });
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, [this] { tick(); });

    state_.start(stage, false, Motion::now());
    refresh();
}

ConnectionGuideView::~ConnectionGuideView() = default;

bool ConnectionGuideView::windowActive() const {
    return isVisible() && window()->isActiveWindow();
}

void ConnectionGuideView::setStage(const ConnectionStage& stage) {
    state_.setReduceMotion(Motion::reduceMotion());
    state_.setStage(stage, Motion::now());
    refresh();
}

void ConnectionGuideView::setPlatform(Guide::Platform platform) {
    if (defaults_) defaults_->set(platformDefault, Guide::platformKey(platform));
    platform_ = platform;
    refresh();
}

void ConnectionGuideView::tick() {
    const double now = Motion::now();
    const auto before = std::make_tuple(state_.shown(), state_.step(), state_.plugs(), state_.opening(),
                                        state_.loopsRun(), state_.appearsActive());
    state_.advance(now);
    checklist_->tick(now);
    const auto after = std::make_tuple(state_.shown(), state_.step(), state_.plugs(), state_.opening(),
                                       state_.loopsRun(), state_.appearsActive());
    if (after != before) {
        refresh();
        return;
    }
    // A frame of the same scene: only what moves is drawn again.
    applyScale(now);
    fadeBlocks(now);
    illustration_->update();
    schedule();
}

void ConnectionGuideView::reveal() {
    const auto& record = state_.facts().record;
    if (!record || !guide_) return;
    const std::string udid = record->udid.text();
    state_.revealingUDID = udid;
    state_.revealNotes.erase(udid);
    refresh();
    QPointer<QObject> guard(this);
    Task<>::detached(
        [guard, guide = guide_, udid] {
            const std::string note = guide->revealDeveloperMode(udid);
            onMainThread(guard, [guard, udid, note] {
                auto* guide = static_cast<ConnectionGuideView*>(guard.data());
                guide->state_.revealNotes[udid] = note;
                if (guide->state_.revealingUDID == udid) guide->state_.revealingUDID.reset();
                guide->refresh();
            });
        },
        "tolvane.reveal-developer-mode");
}

void ConnectionGuideView::reconnect() {
    const auto& record = state_.facts().record;
    if (record && reconnect_) reconnect_(record->udid.text());
}

QString ConnectionGuideView::windowTitleText() const {
    return QString::fromStdString(Guide::textsOf(state_.stage(), platform_).windowTitle);
}

QString ConnectionGuideView::windowSubtitleText() const {
    return QString::fromStdString(Guide::textsOf(state_.stage(), platform_).windowSubtitle);
}

void ConnectionGuideView::refresh() {
    const double now = Motion::now();
    const auto& facts = state_.facts();
    const auto texts = Guide::textsOf(state_.stage(), platform_);
    const bool reduce = state_.reduceMotion();

    title_->setText(QString::fromStdString(texts.title));
    picker_->setVisible(facts.waiting);
    apple_->setChecked(platform_ == Guide::Platform::apple);
    android_->setChecked(platform_ == Guide::Platform::android);
    subtitle_->setVisible(texts.subtitle.has_value());
    subtitle_->setText(QString::fromStdString(texts.subtitle.value_or(std::string())));
    help_->setVisible(texts.help.has_value());
    help_->setText(QString::fromStdString(texts.help.value_or(std::string())));
    // The slow-connection hint belongs to the connecting device.
    const std::string hintUDID = facts.connecting && facts.udid ? *facts.udid : std::string();
    if (hintUDID != hintUDID_) {
        if (hint_) hint_->deleteLater();
        hint_ = nullptr;
        hintUDID_ = hintUDID;
        if (!hintUDID.empty() && hintFactory()) {
            hint_ = hintFactory()(hintUDID, textBlock_);
            if (hint_) {
                hint_->setContentsMargins(0, 4, 0, 0);
                textColumn_->addWidget(hint_, 0, Qt::AlignHCenter);
            }
        }
    }

    const bool checklistShown = state_.showsChecklist();
    if (checklistShown_ != checklistShown) {
        const bool first = !checklistShown_;
        checklistShown_ = checklistShown;
        // The coming block shows now; the going one fades out over it and
        // is hidden once it has (fadeBlocks).
        if (first) {
            checklistBay_->setVisible(checklistShown);
            textBlock_->setVisible(!checklistShown);
            checklistOpacity_.jump(checklistShown ? 1 : 0);
            checklistSlide_.jump(checklistFall);
            textOpacity_.jump(checklistShown ? 0 : 1);
        } else if (checklistShown) {
            // One still fading out comes back from where it is.
            if (checklistBay_->isHidden()) {
                checklistOpacity_.jump(0);
                checklistSlide_.jump(0);
            }
            checklistBay_->setVisible(true);
            checklistOpacity_.set(1, now, Motion::easeOut(0.35), reduce ? 0 : 0.6);
            checklistSlide_.set(checklistFall, now, Motion::easeOut(0.35), reduce ? 0 : 0.6);
            textOpacity_.set(0, now, Motion::easeIn(0.15));
        } else {
            if (textBlock_->isHidden()) textOpacity_.jump(0);
            textBlock_->setVisible(true);
            textOpacity_.set(1, now, Motion::easeInOut(0.3), 0.2);
            checklistOpacity_.set(0, now, Motion::easeIn(0.15));
        }
    }
    rescale();
    fadeBlocks(now);

    const double scale = sceneScale_.value(now);
    DeveloperModeChecklist::Content content;
    content.name = texts.checklistName;
    content.step = state_.step();
    content.arrowX = 45 * scale;
    content.waiting = texts.waitingLine;
    content.hasDevice = facts.record.has_value();
    if (facts.udid) {
        content.revealing = state_.revealingUDID == facts.udid;
        if (auto note = state_.revealNotes.find(*facts.udid); note != state_.revealNotes.end())
            content.revealNote = note->second;
    }
    checklist_->setReduceMotion(reduce);
    checklist_->setSpins(state_.appearsActive());
    checklist_->setContent(content, now);

    GuideIllustration::Inputs inputs;
    inputs.shown = state_.shown();
    inputs.glyph = state_.glyph();
    inputs.lead = state_.screenLead();
    inputs.isIPad = facts.isIPad;
    inputs.isAndroid = facts.waiting && platform_ == Guide::Platform::android;
    inputs.cabled = facts.cabled;
    inputs.showsCable = state_.showsCable();
    inputs.plugged = state_.cablePlugged();
    inputs.filled = state_.lineFilled();
    inputs.flow = state_.flow();
    inputs.running = state_.loopsRun();
    inputs.reduceMotion = reduce;
    inputs.active = state_.appearsActive();
    inputs.plugsAt = state_.plugsChangedAt();
    inputs.label = texts.deviceLabel;
    inputs.mac = currentMacKind();
    illustration_->follow(inputs, now);

    if (isVisible()) {
        // On Linux the window's subtitle goes after its title.
        const QString subtitle = windowSubtitleText();
        window()->setWindowTitle(windowTitleText() +
                                 (subtitle.isEmpty() ? QString() : QStringLiteral(" — ") + subtitle));
    }
    schedule();
}

double ConnectionGuideView::checklistOpacity() const {
    return checklistFade_->opacity();
}
double ConnectionGuideView::checklistDrop() const {
    return checklistLift_->sizeHint().height();
}
double ConnectionGuideView::textOpacity() const {
    return textFade_->opacity();
}
double ConnectionGuideView::sceneScale() const {
    return illustration_->scale();
}

void ConnectionGuideView::fadeBlocks(double now) {
    textFade_->setOpacity(textOpacity_.value(now));
    checklistFade_->setOpacity(checklistOpacity_.value(now));
    const int drop = int(std::lround(checklistSlide_.value(now)));
    if (checklistLift_->sizeHint().height() != drop) {
        checklistLift_->changeSize(0, drop, QSizePolicy::Minimum, QSizePolicy::Fixed);
        checklistBay_->layout()->invalidate();
    }
    // A block that has faded out leaves the scene.
    if (checklistShown_ == true && !textBlock_->isHidden() && !textOpacity_.moving(now)) textBlock_->hide();
    if (checklistShown_ == false && !checklistBay_->isHidden() && !checklistOpacity_.moving(now))
        checklistBay_->hide();
}

void ConnectionGuideView::schedule() {
    const double now = Motion::now();
    const bool moving = isVisible() && (illustration_->animating(now) || checklist_->animating(now) ||
                                        textOpacity_.moving(now) || checklistOpacity_.moving(now) ||
                                        checklistSlide_.moving(now) || sceneScale_.moving(now));
    if (moving) {
        if (!frames_.isActive()) frames_.start();
    } else {
        frames_.stop();
    }
    std::optional<double> next = state_.nextDeadline();
    if (auto row = checklist_->nextDeadline(); row && (!next || *row < *next)) next = row;
    // The drawn lock screen's clock turns over each minute.
    if (state_.glyph().kind == Guide::Glyph::Kind::clock) {
        const double minute = (std::floor(now / 60) + 1) * 60;
        if (!next || minute < *next) next = minute;
    }
    if (next && isVisible()) {
        deadline_.start(int(std::clamp(std::ceil((*next - now) * 1000), 0.0, 3.6e6)));
    } else {
        deadline_.stop();
    }
}

void ConnectionGuideView::applyScale(double now) {
    const double scale = sceneScale_.value(now);
    if (std::abs(scale - illustration_->scale()) > 1e-6) illustration_->setScale(scale);
    checklist_->setFixedWidth(int(std::round(GuideArt::sceneWidth * scale)));
    checklist_->setArrowX(45 * scale);
}

void ConnectionGuideView::rescale() {
    const double now = Motion::now();
    const QSize reader = scroll_->viewport()->size();
    const auto shown = state_.shown();
    const double target = GuideArt::guideScale(reader.width(), reader.height(), shown == Guide::Phase::guide);
    if (scaledPhase_ && *scaledPhase_ != shown && isVisible() && !state_.reduceMotion()) {
        // A new phase eases the whole scene to its size; into the
        // walkthrough it waits for the phone to turn first.
        sceneScale_.set(target, state_.shownChangedAt().value_or(now), Motion::easeInOut(0.5),
                        shown == Guide::Phase::guide ? 0.45 : 0);
    } else if (target != sceneScale_.target()) {
        // A reader of another size takes its size at once, or on from where
        // the scene's motion has brought it; with less motion, at once.
        if (sceneScale_.moving(now) && !state_.reduceMotion())
            sceneScale_.set(target, now, Motion::easeInOut(0.5));
        else
            sceneScale_.jump(target);
    }
    scaledPhase_ = shown;
    applyScale(now);
    // The texts wrap at most 400 wide, and within the reader.
    textBlock_->setFixedWidth(std::max(120, std::min(400, reader.width() - 32)));
    textBlock_->setMinimumHeight(textColumn_->totalHeightForWidth(textBlock_->width()));
}

bool ConnectionGuideView::event(QEvent* event) {
    // A window tells its own activation as ActivationChange and passes it
    // on to the widgets inside as WindowActivate and WindowDeactivate.
    const auto type = event->type();
    const bool handled = QWidget::event(event);
    if (type == QEvent::ActivationChange || type == QEvent::WindowActivate ||
        type == QEvent::WindowDeactivate) {
        state_.setActive(
            type == QEvent::ActivationChange ? windowActive() : type == QEvent::WindowActivate && isVisible(),
            Motion::now());
        refresh();
    }
    return handled;
}

void ConnectionGuideView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    state_.setActive(windowActive(), Motion::now());
    rescale();
    refresh();
}

void ConnectionGuideView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    frames_.stop();
    deadline_.stop();
}

void ConnectionGuideView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    rescale();
}

}  // namespace tolvane
