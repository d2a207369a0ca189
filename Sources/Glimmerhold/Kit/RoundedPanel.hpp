// A card behind a group of controls: a rounded rectangle filled with a colour or the chrome gradient, with
// an optional hairline stroke, painted behind whatever layout the panel holds.
#pragma once

#include <QColor>
#include <QWidget>
#include <optional>

namespace glimmerhold {

class RoundedPanel : public QWidget {
    Q_OBJECT
public:
    enum class Fill { colour, chrome };

    RoundedPanel(double radius, QColor fill, QWidget* parent = nullptr);

    double radius() const { return radius_; }
    const QColor& fillColour() const { return fill_; }
    void setFillColour(const QColor& colour);
    void setChromeFill() { fillKind_ = Fill::chrome; }
    Fill fillKind() const { return fillKind_; }
    void setStroke(const QColor& colour, double width = 1.0);
    const std::optional<QColor>& stroke() const { return stroke_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double radius_;
    QColor fill_;
    Fill fillKind_ = Fill::colour;
    std::optional<QColor> stroke_;
    double strokeWidth_ = 1.0;
};

} // namespace glimmerhold
