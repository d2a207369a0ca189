#include "Glimmerhold/Shell/QtSoundOutput.hpp"

#include <QAudioOutput>
#include <QMediaFormat>
#include <QMediaPlayer>
#include <QSoundEffect>
#include <QUrl>

namespace glimmerhold {

namespace {
constexpr int maximumEffects = 32;
}

QtSoundOutput::QtSoundOutput(QObject* parent)
    : QObject(parent) {}

void QtSoundOutput::play(const std::filesystem::path& file) {
    const QString path = QString::fromStdString(file.string());
    const QUrl url = QUrl::fromLocalFile(path);
    if (path.endsWith(QStringLiteral(".wav"), Qt::CaseInsensitive)) {
        QSoundEffect* effect = effects_.value(path);
        if (!effect) {
            if (effects_.size() >= maximumEffects) {
                qDeleteAll(effects_);
                effects_.clear();
            }
            effect = new QSoundEffect(this);
            effect->setSource(url);
            effects_.insert(path, effect);
        }
        effect->play();
        return;
    }
    if (!player_) {
        // Without any decoder (a media backend missing its plugins) a player cannot be made safely:
        // Qt's GStreamer player fails inside its constructor. Such files then play as silence.
        if (!canDecode_) canDecode_ = !QMediaFormat().supportedFileFormats(QMediaFormat::Decode).isEmpty();
        if (!*canDecode_) return;
        player_ = new QMediaPlayer(this);
        audio_ = new QAudioOutput(this);
        player_->setAudioOutput(audio_);
    }
    player_->setSource(url);
    player_->play();
}

} // namespace glimmerhold
