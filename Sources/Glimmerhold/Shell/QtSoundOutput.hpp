// Plays sound files through Qt Multimedia: WAV files as short effects, other formats through a media
// player. Without an audio device nothing is heard and nothing fails.
#pragma once

#include "Glimmerhold/Model/SoundEngine.hpp"

#include <QHash>
#include <QObject>
#include <QString>
#include <optional>

class QAudioOutput;
class QMediaPlayer;
class QSoundEffect;

namespace glimmerhold {

class QtSoundOutput final : public QObject, public SoundOutput {
    Q_OBJECT
public:
    explicit QtSoundOutput(QObject* parent = nullptr);
    void play(const std::filesystem::path& file) override;

private:
    // One effect per file, loaded once and kept: the few system sounds are played again and again.
    QHash<QString, QSoundEffect*> effects_;
    QMediaPlayer* player_ = nullptr;
    QAudioOutput* audio_ = nullptr;
    std::optional<bool> canDecode_;
};

} // namespace glimmerhold
