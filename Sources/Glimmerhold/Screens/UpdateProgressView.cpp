#include "Glimmerhold/Screens/UpdateProgressView.hpp"

#include "Glimmerhold/Kit/Motion.hpp"
#include "Glimmerhold/Kit/ScreenKit.hpp"
#include "Glimmerhold/Kit/SymbolView.hpp"
#include "Glimmerhold/Kit/TextStyles.hpp"
#include "Glimmerhold/Kit/Theme.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

namespace glimmerhold {

namespace {

using Kind = UpdateState::Kind;

constexpr int bodyWidth = 280;
constexpr int textWidth = 320;

// The fraction when it is a number at all; an infinite or undefined one counts as unknown.
std::optional<double> finiteFraction(const UpdateState& state) {
    if (state.kind != Kind::downloading || !state.fraction || !std::isfinite(*state.fraction))
        return std::nullopt;
    return state.fraction;
}

} // namespace

QString UpdateProgressView::title(const UpdateState& state, bool succeeded) {
    switch (state.kind) {
    case Kind::downloading:
        return QStringLiteral("Downloading virus definitions…");
    case Kind::compiling:
        return QStringLiteral("Almost there…");
    case Kind::failed:
        return QStringLiteral("Update failed");
    case Kind::idle:
        return succeeded ? QStringLiteral("Definitions updated") : QStringLiteral("Up to date");
    }
    return {};
}

std::optional<QString> UpdateProgressView::percentText(const UpdateState& state) {
    const auto fraction = finiteFraction(state);
    if (!fraction) return std::nullopt;
    // Bounded before the conversion so that a huge fraction cannot overflow it.
    const double percent = std::clamp(std::trunc(*fraction * 100), -1e15, 1e15);
    return tr("%1%").arg(static_cast<qlonglong>(percent));
}

std::optional<int> UpdateProgressView::barValue(const UpdateState& state) {
    const auto fraction = finiteFraction(state);
    if (!fraction) return std::nullopt;
    return static_cast<int>(std::lround(std::clamp(*fraction, 0.0, 1.0) * progressSteps));
}

UpdateProgressView::UpdateProgressView(DefinitionsModel& model, QWidget* parent)
    : QDialog(parent)
    , model_(model)
    , icon_(new SymbolView(QStringLiteral("arrow.down.circle"), Theme::accent(), 44, this))
    , title_(new QLabel(this))
    , bar_(new QProgressBar(this))
    , percent_(new QLabel(this))
    , caption_(new QLabel(tr("Compiling signatures into the engine…"), this))
    , message_(new QLabel(this))
    , retry_(new QPushButton(tr("Try Again"), this))
    , close_(new QPushButton(this))
    , pulse_(new QVariantAnimation(this)) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle(tr("Definition Update"));
    setFixedWidth(sheetWidth);
    ScreenKit::fillWithBackground(this);

    title_->setObjectName(QStringLiteral("sheetTitle"));
    ScreenKit::setTextStyle(title_, TextStyle::headline(), Theme::textPrimary());
    title_->setAlignment(Qt::AlignCenter);

    bar_->setFixedWidth(bodyWidth);
    bar_->setTextVisible(false);
    bar_->setRange(0, progressSteps);

    ScreenKit::setTextStyle(percent_, TextStyle::monospaced(TextStyle::caption()), Theme::textSecondary());
    percent_->setAlignment(Qt::AlignCenter);
    ScreenKit::setTextStyle(caption_, TextStyle::caption(), Theme::textSecondary());
    caption_->setAlignment(Qt::AlignCenter);

    ScreenKit::setTextStyle(message_, TextStyle::callout(), Theme::textSecondary());
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    message_->setTextFormat(Qt::PlainText);
    message_->setFixedWidth(textWidth);

    retry_->setDefault(true);
    connect(retry_, &QPushButton::clicked, this, [this] { model_.startUpdate(); });
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch(1);
    buttons->addWidget(retry_);
    buttons->addWidget(close_);
    buttons->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 28, 28, 28);
    layout->setSpacing(18);
    layout->addWidget(icon_, 0, Qt::AlignHCenter);
    layout->addWidget(title_);
    layout->addWidget(bar_, 0, Qt::AlignHCenter);
    layout->addWidget(percent_);
    layout->addWidget(caption_);
    layout->addWidget(message_, 0, Qt::AlignHCenter);
    layout->addSpacing(4);
    layout->addLayout(buttons);

    pulse_->setStartValue(1.0);
    pulse_->setKeyValueAt(0.5, 0.45);
    pulse_->setEndValue(1.0);
    pulse_->setDuration(Motion::pulseMs);
    pulse_->setLoopCount(-1);
    connect(pulse_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { icon_->setOpacity(value.toDouble()); });

    connect(&model_, &DefinitionsModel::updateStateChanged, this, &UpdateProgressView::refresh);
    connect(&model_, &DefinitionsModel::updateSucceededChanged, this, &UpdateProgressView::refresh);
    refresh();
}

void UpdateProgressView::refresh() {
    const UpdateState& state = model_.updateState();
    const bool running = state.kind == Kind::downloading || state.kind == Kind::compiling;
    title_->setText(title(state, model_.updateSucceeded()));
    switch (state.kind) {
    case Kind::downloading:
    case Kind::compiling:
        icon_->setSymbol(state.kind == Kind::downloading ? QStringLiteral("arrow.down.circle")
                                                         : QStringLiteral("gearshape.2"),
                         Theme::accent());
        break;
    case Kind::failed:
        icon_->setSymbol(QStringLiteral("exclamationmark.triangle.fill"), Theme::danger());
        break;
    case Kind::idle:
        icon_->setSymbol(QStringLiteral("checkmark.circle.fill"), Theme::safe());
        break;
    }
    setPulsing(running);

    const auto value = barValue(state);
    const auto percent = percentText(state);
    bar_->setVisible(running);
    if (value) {
        bar_->setRange(0, progressSteps);
        bar_->setValue(*value);
    } else {
        bar_->setRange(0, 0); // busy
    }
    percent_->setVisible(percent.has_value());
    if (percent) percent_->setText(*percent);
    caption_->setVisible(state.kind == Kind::compiling);

    message_->setVisible(!running);
    if (state.kind == Kind::failed) {
        message_->setText(state.message);
        message_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    } else if (state.kind == Kind::idle) {
        message_->setText(model_.updateSucceeded() ? model_.updateOutcome() : QStringLiteral("Up to date."));
        message_->setTextInteractionFlags(Qt::NoTextInteraction);
    }
    retry_->setVisible(state.kind == Kind::failed);
    close_->setText(running ? tr("Hide") : tr("Close"));
    // The width stays; the height follows what the state shows.
    adjustSize();
}

void UpdateProgressView::setPulsing(bool on) {
    if (on == pulsing_) return;
    pulsing_ = on;
    if (on && Motion::enabled()) {
        pulse_->start();
    } else {
        pulse_->stop();
        icon_->setOpacity(1.0);
    }
}

} // namespace glimmerhold
