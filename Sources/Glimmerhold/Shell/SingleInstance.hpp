// One running application per user: the first owns "com.castovane.app" on the user's session bus and
// brings its window forward when asked; a later start asks it to and then ends.
#pragma once

#include <QObject>
#include <functional>

namespace glimmerhold {

class SingleInstance final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.castovane.app")
public:
    static constexpr const char* serviceName = "com.castovane.app";
    static constexpr const char* objectPath = "/com/castovane/app";

    enum class Outcome {
        first,            // this process owns the name (or there is no session bus to ask)
        forwardedToOther, // another process owns it and was asked to come forward
    };

    explicit SingleInstance(QObject* parent = nullptr);
    Outcome claim();
    // Called when a later start asks this one to come forward.
    void setOnActivate(std::function<void()> onActivate) { onActivate_ = std::move(onActivate); }

public Q_SLOTS:
    Q_SCRIPTABLE void Activate();

private:
    std::function<void()> onActivate_;
};

} // namespace glimmerhold
