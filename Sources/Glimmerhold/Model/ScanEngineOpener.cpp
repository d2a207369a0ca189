/*
 * Opens the library's scan engine and wraps it so that the model sees only its own engine
 * interface. Opening and the definitions operations catch the library's errors and system errors
 * and throw EngineError instead, with a kind that tells which of the two failed. Scans, counts and
 * cache clearing are passed straight through, so an exception from them arrives unchanged.
 */
#include "Glimmerhold/Model/ModelEngine.hpp"

#include "AVCore/Engine/ScanEngine.hpp"
#include "AVCore/Updater/CDIFFPatcher.hpp"
#include "AVCore/Util/Error.hpp"
#include "Glimmerhold/Model/FailureTexts.hpp"

#include <system_error>

namespace glimmerhold {
namespace {

class ScanEngineAdapter final : public ModelEngine {
public:
    explicit ScanEngineAdapter(std::unique_ptr<avcore::ScanEngine> engine)
        : engine_(std::move(engine)) {}

    // The stream is the library's own, handed back as it is; reading and cancelling it are up to
    // the caller.
    avcore::Stream<avcore::ScanEvent> scan(std::vector<std::filesystem::path> roots, avcore::ScanKind kind,
                                           avcore::AppSettings settings) override {
        return engine_->scan(std::move(roots), kind, std::move(settings));
    }

    void loadDefinitions(const std::filesystem::path& cvd,
                         const std::filesystem::path& rawDirectory) override {
        definitionsStep([&] { engine_->loadDefinitions(cvd, rawDirectory); });
    }
    void loadBaseDefinitions(const std::filesystem::path& cvd) override {
        definitionsStep([&] { engine_->loadBaseDefinitions(cvd); });
    }
    void applyCDIFF(avcore::ByteView patch, const std::filesystem::path& rawDirectory) override {
        // The patcher works on the engine from outside, yet its errors take the same route as
        // those of the engine's own loads.
        definitionsStep([&] { avcore::CDIFFPatcher::applyToEngine(*engine_, patch, rawDirectory); });
    }
    void recompileRaw(const std::filesystem::path& rawDirectory, std::int64_t version) override {
        definitionsStep([&] { engine_->recompileRaw(rawDirectory, version); });
    }
    // The error's text is a sentence that names the file (it follows "Could not load signatures: ").
    std::int64_t loadLooseSignatures(const std::filesystem::path& file) override {
        // Not run through definitionsStep, which would discard the returned count and pass on the
        // bare error text; here the sentence is built from both the file and the error.
        const auto failed = [](const QString& sentence) {
            return EngineError(EngineError::Kind::definitionsFailed, sentence.toStdString());
        };
        try {
            return engine_->loadLooseSignatures(file);
        } catch (const avcore::Error& error) {
            throw failed(FailureTexts::signatureFile(file, error));
        } catch (const std::system_error& error) {
            throw failed(FailureTexts::signatureFile(file, error));
        }
    }
    void clearScanCache() override { engine_->clearScanCache(); }
    // The pointer is borrowed: it is valid only while this adapter lives, so whoever keeps it must
    // also hold the ModelEngine.
    avcore::DetectionEngine* detectionEngine() override { return engine_.get(); }

    void warmUp() override { engine_->warmUp(); }
    std::int64_t signatureCount() override { return engine_->signatureCount(); }
    std::int64_t hashSignatureCount() override { return engine_->hashSignatureCount(); }
    std::int64_t patternSignatureCount() override { return engine_->patternSignatureCount(); }
    std::int64_t logicalSignatureCount() override { return engine_->logicalSignatureCount(); }
    std::int64_t allowlistCount() override { return engine_->allowlistCount(); }
    std::optional<std::int64_t> sourceVersion() override { return engine_->sourceVersion(); }

private:
    // Runs one definitions operation, turning the library's errors into the model's.
    template <typename Step>
    static void definitionsStep(Step step) {
        // Takes the common base class, so one conversion serves both handlers below. Other
        // exceptions, such as std::bad_alloc, are not caught and leave as they are.
        const auto failed = [](const std::exception& error) {
            return EngineError(EngineError::Kind::definitionsFailed, error.what());
        };
        try {
            step();
        } catch (const avcore::Error& error) {
            throw failed(error);
        } catch (const std::system_error& error) {
            throw failed(error);
        }
    }

    std::unique_ptr<avcore::ScanEngine> engine_;
};

} // namespace

std::shared_ptr<ModelEngine> ScanEngineOpener::open(const avcore::AppPaths& paths) {
    avcore::ScanEngine::Options options;
    options.cacheFile = paths.scanCache();
    options.quarantineFolder = paths.quarantine();
    const auto failed = [](const std::exception& error) {
        return EngineError(EngineError::Kind::openFailed, error.what());
    };
    try {
        // The engine is constructed inside the try, so a failure in its constructor becomes
        // openFailed and the caller never receives a half-made engine.
        return std::make_shared<ScanEngineAdapter>(
            std::make_unique<avcore::ScanEngine>(paths.signatureStore(), std::move(options)));
    } catch (const avcore::Error& error) {
        throw failed(error);
    } catch (const std::system_error& error) {
        throw failed(error);
    }
}

} // namespace glimmerhold
