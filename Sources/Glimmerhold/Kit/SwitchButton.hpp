// An on/off switch: a checkable button drawn as a rounded track with a knob, in the safe colour when on.
// Like every button it reports the user's flips through clicked(bool); setChecked alone signals no click.
#pragma once

#include <QAbstractButton>

namespace glimmerhold {

class SwitchButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit SwitchButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {42, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace glimmerhold
