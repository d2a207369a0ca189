/*
 * Shows a title button above a body that opens and closes with it. The button's checked state is
 * the only record of whether the body is open: a click and setExpanded both change that state, and
 * the toggled signal then updates the arrow and the body's visibility.
 */
#include "Glimmerhold/Kit/Disclosure.hpp"

#include "Glimmerhold/Kit/TextStyles.hpp"
#include "Glimmerhold/Kit/Theme.hpp"

#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace glimmerhold {

Disclosure::Disclosure(const QString& title, QWidget* parent)
    : QWidget(parent)
    , toggle_(new QToolButton(this))
    , body_(new QWidget(this))
    , content_(new QVBoxLayout(body_)) {
    toggle_->setText(title);
    toggle_->setCheckable(true);
    toggle_->setChecked(false);
    toggle_->setArrowType(Qt::RightArrow);
    toggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle_->setAutoRaise(true);
    toggle_->setFont(TextStyle::headline());
    toggle_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QPalette palette = toggle_->palette();
    palette.setColor(QPalette::ButtonText, Theme::textPrimary());
    palette.setColor(QPalette::WindowText, Theme::accent());
    toggle_->setPalette(palette);
    toggle_->setStyleSheet(QStringLiteral("QToolButton { border: none; text-align: left; }"));

    content_->setContentsMargins(0, 4, 0, 0);
    content_->setSpacing(2);
    // Needed for the closed start: the button is already unchecked, so toggled is not sent to hide
    // the body.
    body_->hide();

    auto* layout = new QVBoxLayout(this);
    const int padding = 12;
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(0);
    layout->addWidget(toggle_);
    layout->addWidget(body_);
    // Maximum makes the size hint the upper limit, so a closed panel does not stretch to fill
    // spare height.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);

    connect(toggle_, &QToolButton::toggled, this, [this](bool open) {
        toggle_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        body_->setVisible(open);
    });
}

bool Disclosure::isExpanded() const {
    return toggle_->isChecked();
}

void Disclosure::setExpanded(bool expanded) {
    // Setting the state it already has sends no toggled signal, so repeated calls change nothing.
    toggle_->setChecked(expanded);
}

void Disclosure::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::surface());
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
}

} // namespace glimmerhold
