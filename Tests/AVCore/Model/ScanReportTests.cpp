/*
 * Covers the scan report as a value, its JSON form, the names of the scan kinds, and the events a
 * scan sends out. Duration, threat count and the clean state are computed from the stored fields
 * when asked for. Decoding a report is strict: every field must be there with its type, and one
 * bad finding fails the whole report, while unknown keys are ignored. Most tests start from
 * sampleReport, changing a copy or its JSON form to get the case they need.
 */
#include "AVCore/Model/ScanReport.hpp"

#include <gtest/gtest.h>

namespace avcore {
namespace {

Finding sampleFinding(std::string path, std::string name) {
    return Finding::make({.id = Uuid::random(),
                          .path = std::move(path),
                          .threatName = std::move(name),
                          .kind = FindingKind::hashSignature,
                          .severity = Severity::high,
                          .fileSize = 1234,
                          .sha256 = std::string(64, 'a'),
                          .detectedAt = Date::fromReferenceSeconds(800.5)});
}

// The values are chosen to show losses: times with exact binary fractions, a byte count beyond 32
// bits, and a skipped path whose last two bytes are not valid UTF-8.
ScanReport sampleReport() {
    ScanReport report;
    report.id = Uuid::random();
    report.kind = ScanKind::full;
    report.startedAt = Date::fromReferenceSeconds(700000000.25);
    report.finishedAt = Date::fromReferenceSeconds(700000042.75);
    report.filesScanned = 120;
    // The shift gives 5,497,558,138,880. The 64-bit type has to be named before shifting, because
    // a plain int cannot be shifted by 40.
    report.bytesScanned = std::int64_t{5} << 40;
    report.findings = {sampleFinding("/home/u/a.exe", "Win.Trojan.Agent-1"),
                       sampleFinding("/home/u/b.zip!inner/c.exe", "Osx.Ransom.Test")};
    report.skipped = {"/home/u/locked", "/home/u/caf\xe9\xff"};
    return report;
}

TEST(ScanKind, RawValuesInCaseOrder) {
    const std::vector<std::string_view> expected = {"quick", "full", "custom", "realtime"};
    // The sizes are checked first, and fatally, since the loop indexes both lists with the same
    // counter.
    ASSERT_EQ(allScanKinds.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(rawValue(allScanKinds[i]), expected[i]);
        EXPECT_EQ(scanKindFromRaw(expected[i]), allScanKinds[i]);
    }
    // The raw text must match exactly, including case. Anything else gives an empty optional, not
    // a default kind.
    EXPECT_FALSE(scanKindFromRaw("Quick"));
    EXPECT_FALSE(scanKindFromRaw(""));
}

TEST(ScanReport, DerivedValues) {
    auto report = sampleReport();
    // 42.75 minus 0.25 is 42.5; the whole seconds of both times are otherwise the same.
    EXPECT_DOUBLE_EQ(report.duration(), 42.5);
    EXPECT_EQ(report.threatCount(), 2u);
    EXPECT_FALSE(report.isClean());

    report.findings.clear();
    report.finishedAt = report.startedAt - 3.0; // the clock went back
    // A negative duration is passed on as it is and not raised to zero, so code that displays or
    // divides by it must allow for that.
    EXPECT_DOUBLE_EQ(report.duration(), -3.0);
    EXPECT_EQ(report.threatCount(), 0u);
    // The two skipped paths are still in the report: files that could not be scanned do not stop
    // it from being clean.
    EXPECT_TRUE(report.isClean());
}

TEST(ScanReport, JsonRoundTripKeepsEveryFieldAndExactPaths) {
    const auto report = sampleReport();
    const auto text = json::encode(toJson(report));
    EXPECT_EQ(scanReportFromJson(json::parse(text)), report);
    // Searching for text without spaces relies on the compact form of the encoder.
    EXPECT_NE(text.find("\"kind\":\"full\""), std::string::npos);
    EXPECT_NE(text.find("\"id\":\"" + report.id.text() + "\""), std::string::npos);
}

// Decoding demands both lists, so leaving out an empty one on writing would make a report without
// findings unreadable.
TEST(ScanReport, EmptyListsAreWritten) {
    ScanReport report;
    report.id = Uuid::random();
    const auto text = json::encode(toJson(report));
    EXPECT_NE(text.find("\"findings\":[]"), std::string::npos);
    EXPECT_NE(text.find("\"skipped\":[]"), std::string::npos);
}

TEST(ScanReport, DecodeRequiresEveryKeyWithItsType) {
    const auto good = toJson(sampleReport());
    for (const char* key :
         {"id", "kind", "startedAt", "finishedAt", "filesScanned", "bytesScanned", "findings", "skipped"}) {
        auto missing = good;
        missing.erase(key);
        EXPECT_THROW(scanReportFromJson(missing), json::DecodeError) << "without " << key;
        auto wrongType = good;
        // An empty object suits none of the eight keys, which hold texts, numbers or lists, so one
        // wrong value serves for all of them.
        wrongType[key] = json::Value::object();
        EXPECT_THROW(scanReportFromJson(wrongType), json::DecodeError) << "object as " << key;
    }
    auto unknownKind = good;
    unknownKind["kind"] = "weekly";
    EXPECT_THROW(scanReportFromJson(unknownKind), json::DecodeError);
    auto badFinding = good;
    // The bad finding is the second one, behind a good one, so the decoder has to check past the
    // first element.
    badFinding["findings"][1]["severity"] = 7;
    EXPECT_THROW(scanReportFromJson(badFinding), json::DecodeError);
    auto notAList = good;
    notAList["skipped"] = "one";
    EXPECT_THROW(scanReportFromJson(notAList), json::DecodeError);

    auto extra = good;
    extra["version"] = 2;
    // A key added by another writer does no harm, but it does not take part in the comparison
    // either.
    EXPECT_EQ(scanReportFromJson(extra), scanReportFromJson(good));
}

TEST(ScanEvent, CasesCarryTheirPayloads) {
    const auto report = sampleReport();
    // One event of each case, in the order of the alternatives, which the index checks at the end
    // rely on. A start without a total stands for a scan whose number of files is not given.
    const std::vector<ScanEvent> events = {ScanEvent::started(std::nullopt), ScanEvent::scanning("/a", 3),
                                           ScanEvent::found(report.findings[0]), ScanEvent::skipped("/b"),
                                           ScanEvent::finished(report)};
    ASSERT_TRUE(events[0].is<ScanEvent::Started>());
    EXPECT_FALSE(events[0].as<ScanEvent::Started>()->totalFiles);
    EXPECT_EQ(ScanEvent::started(10).as<ScanEvent::Started>()->totalFiles, 10);
    ASSERT_TRUE(events[1].as<ScanEvent::Scanning>());
    EXPECT_EQ(events[1].as<ScanEvent::Scanning>()->path, "/a");
    EXPECT_EQ(events[1].as<ScanEvent::Scanning>()->filesDone, 3);
    EXPECT_EQ(events[2].as<ScanEvent::Found>()->finding, report.findings[0]);
    EXPECT_EQ(events[3].as<ScanEvent::Skipped>()->path, "/b");
    EXPECT_EQ(events[4].as<ScanEvent::Finished>()->report, report);
    // Asking for a case the event does not hold gives a null pointer, so callers must test the
    // result before using it.
    EXPECT_EQ(events[4].as<ScanEvent::Found>(), nullptr);
    // These positions follow the declaration order of the alternatives. Reordering them, or
    // inserting one before the last, changes the numbers.
    EXPECT_EQ(events[1].value.index(), 1u);
    EXPECT_EQ(events[4].value.index(), 4u);
}

} // namespace
} // namespace avcore
