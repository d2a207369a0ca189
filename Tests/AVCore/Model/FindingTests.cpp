/*
 * Checks how a finding gets its threat class, score and verdict, and how it is written to JSON and
 * read back. Finding::make fills in what the caller leaves out: the class comes from the signature
 * name, the score from kind and severity, and the verdict then follows from the score.
 * findingFromJson derives the same values for records that lack them, and toJson writes them out,
 * so a record that is read and written again carries them explicitly. The tests build their own
 * findings and share no state.
 */
#include "AVCore/Model/Finding.hpp"
#include "AVCore/Model/FindingJson.hpp"

#include <gtest/gtest.h>

using namespace avcore;

// Rule order decides, not where a word stands in the name: Unix.Worm.Backdoor mentions the worm
// first and still becomes backdoor. Letter case does not matter, as WIN.KEYLOGGER shows, and a
// name that no rule matches gives unknown.
TEST(Finding, ClassFromSignatureNameFollowsTheRuleOrder) {
    struct Case {
        const char* name;
        ThreatClass expected;
    } cases[] = {
        {"Win.Trojan.Ransom-1", ThreatClass::ransomware}, // ransom before trojan
        {"Osx.Spyware.Agent-2", ThreatClass::spyware},    // spy before agent
        {"PUA.Adware.Thing", ThreatClass::adware},        // adware before the pua prefix
        {"Unix.Worm.Backdoor", ThreatClass::backdoor},    // backdoor before worm
        {"pua.Generic", ThreatClass::pua},
        {"Osx.Pua.Generic", ThreatClass::pua},
        {"Some.Agent-3", ThreatClass::trojan},
        {"Xpuay.Generic", ThreatClass::unknown}, // "pua" inside a word is not the pua rule
        {"Eicar-Signature", ThreatClass::unknown},
        {"WIN.KEYLOGGER", ThreatClass::spyware},
        {"Mac.Rootkit.X", ThreatClass::rootkit},
        {"Osx.Adload.A", ThreatClass::adware},
        {"Js.Dropper.B", ThreatClass::trojan},
        {"Win.Stealer.C", ThreatClass::spyware},
    };
    for (const auto& c : cases)
        EXPECT_EQ(threatClassFromSignatureName(c.name), c.expected) << c.name;
}

TEST(Finding, DefaultScoresAndVerdicts) {
    // No score is passed, so make takes the default for kind and severity. Heuristic with high
    // gives 75, which reaches the cut-off of 70 and is therefore malicious.
    const auto heuristicHigh = Finding::make({.id = Uuid::random(),
                                              .path = "/p",
                                              .threatName = "Heuristic.X",
                                              .kind = FindingKind::heuristic,
                                              .severity = Severity::high,
                                              .detectedAt = Date::now()});
    EXPECT_EQ(heuristicHigh.score, 75);
    EXPECT_EQ(heuristicHigh.verdict(), Verdict::malicious);
    // Severity moves the heuristic score from 75 at high to 35 at low, which is below 40 and so
    // counts as clean. A logical signature keeps 95 even at info, and a PUA finding stays at 50,
    // in the suspicious range, even at critical.
    EXPECT_EQ(defaultScore(FindingKind::heuristic, Severity::low), 35);
    EXPECT_EQ(defaultScore(FindingKind::logicalSignature, Severity::info), 95);
    EXPECT_EQ(defaultScore(FindingKind::behavioral, Severity::low), 80);
    EXPECT_EQ(defaultScore(FindingKind::pua, Severity::critical), 50);
    // Both sides of each cut-off are covered: 39 and 40 for suspicious, 69 and 70 for malicious. A
    // negative score is accepted and counts as clean.
    const std::pair<int, Verdict> cutOffs[] = {{-5, Verdict::clean},
                                               {39, Verdict::clean},
                                               {40, Verdict::suspicious},
                                               {69, Verdict::suspicious},
                                               {70, Verdict::malicious}};
    for (const auto& [score, verdict] : cutOffs)
        EXPECT_EQ(verdictFromScore(score), verdict) << score;
}

// The name alone would give trojan. Deriving the class is a fallback for callers that set none and
// must not overwrite one that is set.
TEST(Finding, AGivenClassIsKeptEvenWhenTheNameSaysOtherwise) {
    const auto f = Finding::make({.id = Uuid::random(),
                                  .path = "/p",
                                  .threatName = "Win.Trojan.A",
                                  .kind = FindingKind::heuristic,
                                  .severity = Severity::low,
                                  .detectedAt = Date::now(),
                                  .threatClass = ThreatClass::riskware});
    EXPECT_EQ(f.threatClass, ThreatClass::riskware);
}

TEST(Finding, RecordWithOnlyTheRequiredKeysDecodesWithDerivedValues) {
    const auto value = json::parse(R"({"id":"6f1c6a4e-8d8e-4c1e-9f57-0e0e0e0e0e0e","path":"/tmp/x",
        "threatName":"Osx.Trojan.Agent","kind":"heuristic","severity":1,"detectedAt":12.5})");
    // The missing class is taken from the name, and the missing score from heuristic with severity
    // 1, which is low and gives 35.
    const auto f = findingFromJson(value);
    EXPECT_EQ(f.threatClass, ThreatClass::trojan);
    EXPECT_EQ(f.score, 35);
    EXPECT_TRUE(f.signals.empty());
    // Derived values are stored like given ones, and an empty signals list is still written.
    // Optional fields without a value are left out instead of being written as null.
    const auto again = toJson(f);
    EXPECT_TRUE(again.contains("threatClass"));
    EXPECT_TRUE(again.contains("score"));
    EXPECT_TRUE(again.contains("signals"));
    EXPECT_FALSE(again.contains("fileSize"));
    EXPECT_FALSE(again.contains("sha256"));
    EXPECT_FALSE(again.contains("detail"));
    // The id was read in lower case and comes back in upper case, so ids must be compared as
    // parsed values, not as the text of the input.
    EXPECT_EQ(again["id"], "6F1C6A4E-8D8E-4C1E-9F57-0E0E0E0E0E0E");
    EXPECT_EQ(again["severity"], 1);
}

TEST(Finding, BadRecordsFailTheDecode) {
    // Each record has one fault: an unknown kind, a severity out of range, no detectedAt, a score
    // given as text, a malformed id. The score may be absent, but once present it must have the
    // right type; it does not fall back to the default.
    const char* records[] = {
        R"({"id":"6f1c6a4e-8d8e-4c1e-9f57-0e0e0e0e0e0e","path":"/x","threatName":"n","kind":"virus","severity":1,"detectedAt":0})",
        R"({"id":"6f1c6a4e-8d8e-4c1e-9f57-0e0e0e0e0e0e","path":"/x","threatName":"n","kind":"pua","severity":5,"detectedAt":0})",
        R"({"id":"6f1c6a4e-8d8e-4c1e-9f57-0e0e0e0e0e0e","path":"/x","threatName":"n","kind":"pua","severity":1})",
        R"({"id":"6f1c6a4e-8d8e-4c1e-9f57-0e0e0e0e0e0e","path":"/x","threatName":"n","kind":"pua","severity":1,"detectedAt":0,"score":"9"})",
        R"({"id":"not-a-uuid","path":"/x","threatName":"n","kind":"pua","severity":1,"detectedAt":0})",
    };
    for (const char* record : records)
        EXPECT_THROW(findingFromJson(json::parse(record)), json::DecodeError) << record;
}

TEST(Finding, RoundTripsEveryFieldAndEqualityCoversSignals) {
    auto f = Finding::make({.id = Uuid::random(),
                            .path = "/a/b\xFF",
                            .threatName = "Win.Trojan.A",
                            .kind = FindingKind::hashSignature,
                            .severity = Severity::high,
                            .fileSize = 1234,
                            .sha256 = std::string(64, 'a'),
                            .detail = std::string("detail"),
                            .detectedAt = Date::fromReferenceSeconds(800.25),
                            .signals = {"one", "two"}});
    // Going through encoded text tests the encoder and parser as well. The path ends in a byte
    // that is not valid UTF-8 and must survive, and 800.25 is exact in binary, so comparing for
    // equality is sound.
    EXPECT_EQ(findingFromJson(json::parse(json::encode(toJson(f)))), f);
    auto g = f;
    g.signals.push_back("three");
    EXPECT_NE(f, g);
}

TEST(Finding, LabelsAndSymbols) {
    EXPECT_EQ(label(ThreatClass::unknown), "Threat");
    EXPECT_EQ(symbol(ThreatClass::spyware), "eye.trianglebadge.exclamationmark");
    EXPECT_EQ(label(Severity::critical), "Critical");
    // A class added to the list has to change this count too.
    EXPECT_EQ(allThreatClasses.size(), 10u);
}
