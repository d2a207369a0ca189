#include "AVCore/Engine/ScanEngine.hpp"

#include "AVCore/Engine/Hashing.hpp"
#include "Support/TempDir.hpp"
#include "tools/ContainerWriter.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

using namespace avcore;
namespace fs = std::filesystem;

namespace {

std::string hdbLine(std::string_view content, std::string_view name) {
    return Hashing::hash(asBytes(content), HashAlgorithm::md5) + ":" + std::to_string(content.size()) + ":" +
           std::string(name) + "\n";
}

ScanReport scanToEnd(ScanEngine& engine, const fs::path& root, const AppSettings& settings) {
    auto stream = engine.scan({root}, ScanKind::custom, settings);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        auto event = stream.next(std::chrono::seconds(1));
        if (event) {
            if (const auto* finished = event->as<ScanEvent::Finished>()) return finished->report;
        } else if (stream.isFinished()) {
            break;
        }
    }
    ADD_FAILURE() << "the scan did not finish";
    return {};
}

class ScanEngineDefinitionsTest : public ::testing::Test {
protected:
    ScanEngineDefinitionsTest() { fs::create_directories(samples()); }

    fs::path samples() const { return dir / "samples"; }

    std::unique_ptr<ScanEngine> openEngine() {
        ScanEngine::Options options;
        options.cacheFile = dir / "scancache.sqlite";
        return std::make_unique<ScanEngine>(dir / "signatures.sqlite", std::move(options));
    }

    fs::path writeContainer(const std::string& name, std::int64_t version,
                            const std::vector<std::pair<std::string, std::string>>& files) {
        std::vector<tools::TarMember> members;
        for (const auto& [member, content] : files)
            members.push_back({member, toBytes(content), '0', ""});
        tools::CVDHeaderFields header;
        header.version = version;
        const auto bytes = tools::writeCVD(tools::cvdHeaderText(header), members);
        const auto path = dir / name;
        test::writeFile(path, asText(bytes));
        return path;
    }

    AppSettings settings() const { return AppSettings::defaults(dir.path()); }

    test::TempDir dir;
};

TEST_F(ScanEngineDefinitionsTest, LooseSignaturesMakeFilesRecordedCleanScannedAgain) {
    const std::string content = "known only after the loose file";
    test::writeFile(samples() / "late.bin", content);
    auto engine = openEngine();
    engine->warmUp();
    const auto before = engine->cacheGeneration(settings());
    EXPECT_TRUE(scanToEnd(*engine, samples(), settings()).findings.empty());
    EXPECT_EQ(engine->cachedCleanCount(), 1);

    const auto loose = dir / "extra.hdb";
    test::writeFile(loose, hdbLine(content, "Win.Trojan.Late-1"));
    EXPECT_EQ(engine->loadLooseSignatures(loose), 1);
    EXPECT_EQ(engine->hashSignatureCount(), 1);
    EXPECT_NE(engine->cacheGeneration(settings()), before);

    const auto report = scanToEnd(*engine, samples(), settings());
    ASSERT_EQ(report.findings.size(), 1u);
    EXPECT_EQ(report.findings[0].threatName, "Win.Trojan.Late-1");

    EXPECT_THROW(engine->loadLooseSignatures(dir / "missing.hdb"), std::filesystem::filesystem_error);
}

TEST_F(ScanEngineDefinitionsTest, ContainersLoadUnderTheirSourceAndBaseKeepsTheDailyVersion) {
    auto engine = openEngine();
    ASSERT_FALSE(engine->logicalReady());
    const auto daily =
        writeContainer("daily.cvd", 27000,
                       {{"daily.hdb", hdbLine("daily sample", "Daily.Sig-1")},
                        {"daily.ldb", "Daily.Logical-2;Target:0;0&1;616c706861;627261766f\n"}});
    const auto result = engine->loadDefinitions(daily);
    EXPECT_EQ(result.hashSignatures, 1);
    EXPECT_EQ(result.sourceVersion, 27000);
    EXPECT_TRUE(engine->logicalReady()); // a definitions change builds every table
    EXPECT_EQ(engine->logicalSignatureCount(), 1);
    EXPECT_EQ(engine->sourceVersion(), 27000);

    const auto generation = engine->cacheGeneration(settings());
    const auto base = writeContainer("main.cvd", 62, {{"main.hdb", hdbLine("main sample", "Main.Sig-3")}});
    engine->loadBaseDefinitions(base);
    EXPECT_EQ(engine->sourceVersion(), 27000);
    EXPECT_EQ(engine->hashSignatureCount(), 2);
    EXPECT_NE(engine->cacheGeneration(settings()), generation);

    // A base load into a store without a daily version leaves the base version.
    test::TempDir other;
    ScanEngine fresh(other / "signatures.sqlite");
    fresh.loadBaseDefinitions(base);
    EXPECT_EQ(fresh.sourceVersion(), 62);
}

TEST_F(ScanEngineDefinitionsTest, AFailedRecompileLeavesTheDefinitionsWhole) {
    const auto raw = dir / "raw";
    auto engine = openEngine();
    const auto daily =
        writeContainer("daily.cvd", 27001, {{"daily.hdb", hdbLine("daily sample", "Daily.Sig-1")}});
    EXPECT_EQ(engine->loadDefinitions(daily, raw).hashSignatures, 1);
    EXPECT_TRUE(fs::exists(raw / "daily.hdb"));
    const auto generation = engine->cacheGeneration(settings());

    EXPECT_ANY_THROW(engine->recompileRaw(dir / "no-such-folder", 27002));
    EXPECT_EQ(engine->hashSignatureCount(), 1);
    EXPECT_EQ(engine->cacheGeneration(settings()), generation);
    engine.reset();
    // The daily rows were not deleted by the failed operation.
    auto reopened = openEngine();
    EXPECT_EQ(reopened->hashSignatureCount(), 1);
    EXPECT_EQ(reopened->sourceVersion(), 27001);

    // A patch changes the raw files only; the recompile that follows brings it into the tables.
    const auto patch =
        tools::writeCDIFF(27002, "OPEN daily.hdb\nADD " + hdbLine("patched", "Daily.Sig-4") + "CLOSE\n");
    EXPECT_EQ(reopened->applyCDIFF(patch, raw), 27002);
    EXPECT_EQ(reopened->hashSignatureCount(), 1);
    EXPECT_EQ(reopened->recompileRaw(raw, 27002).hashSignatures, 2);
    EXPECT_EQ(reopened->hashSignatureCount(), 2);
    EXPECT_EQ(reopened->sourceVersion(), 27002);
}

} // namespace
