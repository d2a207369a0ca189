// The Inspector section: choosing a file, the busy state, and every part of a report as the screen
// writes it.
#include "AVCore/Static/StaticReport.hpp"
#include "Glimmerhold/Kit/Disclosure.hpp"
#include "Glimmerhold/Kit/ScoreColors.hpp"
#include "Glimmerhold/Kit/Theme.hpp"
#include "Glimmerhold/Screens/BinaryInspectorView.hpp"
#include "ShellHarness.hpp"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <gtest/gtest.h>

namespace glimmerhold::testing {
namespace {

using Rows = std::vector<std::pair<QString, QString>>;

// Gives the report scripted for each file, after the file's gate (when one is set) opens.
class ScriptedInvestigation final : public InvestigationService {
public:
    InspectorReport investigate(const std::filesystem::path& file) override {
        std::shared_ptr<Gate> gate;
        std::shared_ptr<const avcore::StaticReport> report;
        {
            // The lock covers the request list and both maps, and is released before the gate is
            // waited on. Held any longer, it would block script() for as long as a gate stayed
            // closed. The copied pointers keep gate and report alive even if the file is scripted
            // again meanwhile.
            std::lock_guard lock(mutex_);
            requests.push_back(file);
            gate = gates_[file];
            // A file that was never scripted yields a null pointer here, so the result names the
            // file but carries no report.
            report = reports_[file];
        }
        if (gate) gate->wait();
        return {file, report};
    }
    // Call this before the file is chosen. The report's path is overwritten with the file's, so
    // tests need not set it, and scripting a file again replaces both its report and its gate.
    // Without a gate, investigate returns at once.
    void script(const std::filesystem::path& file, avcore::StaticReport report,
                std::shared_ptr<Gate> gate = {}) {
        std::lock_guard lock(mutex_);
        report.path = file.string();
        reports_[file] = std::make_shared<const avcore::StaticReport>(std::move(report));
        gates_[file] = std::move(gate);
    }
    // Filled before the gate is waited on, so a request that is still held back already counts.
    std::vector<std::filesystem::path> requests;

private:
    std::mutex mutex_;
    std::map<std::filesystem::path, std::shared_ptr<const avcore::StaticReport>> reports_;
    std::map<std::filesystem::path, std::shared_ptr<Gate>> gates_;
};

// The plain baseline the tests vary: unsigned, entropy 6.1 and so below the packed mark, with no
// libraries, symbols, disassembly or finding. Whatever extra card, row or disclosure a test then
// sees comes from the field it set itself.
avcore::StaticReport machO() {
    avcore::StaticReport report;
    report.analysis.isMachO = true;
    report.analysis.arch = "arm64";
    report.analysis.fileType = "executable";
    report.analysis.maxEntropy = 6.1;
    report.signStatus = avcore::SignatureStatus::unsignedCode;
    report.gatekeeper = {avcore::GatekeeperVerdict::Outcome::unknown, "n/a"};
    return report;
}

// Member order matters: the investigation exists before the harness, and the view is declared last
// so that it is destroyed first, while the service and platform it was built on are still alive.
class BinaryInspectorTest : public ::testing::Test {
protected:
    BinaryInspectorTest() {
        view = std::make_unique<BinaryInspectorView>(harness.inspection(investigation), harness.platform);
        view->resize(900, 700);
        // The window has to be really shown, because a child widget's isVisible() is true only
        // when its ancestors are visible too, and the disclosure checks depend on that.
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    // Investigates the report as if the user chose its file.
    void inspect(const std::string& name, avcore::StaticReport report) {
        const auto file = std::filesystem::path("/home/u/Downloads") / name;
        investigation->script(file, std::move(report));
        // The answer is queued before the click, since the click is what opens the panel. With no
        // answer queued, the panel counts as cancelled.
        harness.platform.panelAnswers.push_back(QString::fromStdString(file.string()));
        view->openButton()->click();
        // Being idle is not enough: straight after the click the section may not be busy yet and
        // may still hold the previous report. Comparing the file settles it, but only if each call
        // within a test uses a new name; a repeated name could match the old report at once.
        ASSERT_TRUE(waitUntil([&] {
            return !harness.inspection().inspectorBusy() && harness.inspection().inspectorReport() &&
                   harness.inspection().inspectorReport()->file == file;
        }));
        // The cast gives both sides the same pointer type for the comparison. A failed assertion
        // in this helper leaves only the helper, and the test body carries on.
        ASSERT_EQ(view->currentContent(), static_cast<QWidget*>(view->reportArea()));
    }

    std::shared_ptr<ScriptedInvestigation> investigation = std::make_shared<ScriptedInvestigation>();
    FeatureHarness harness;
    std::unique_ptr<BinaryInspectorView> view;
};

TEST_F(BinaryInspectorTest, PanelAsksForOneFileAndCancelDoesNothing) {
    EXPECT_EQ(view->currentContent(), view->emptyState());
    view->openButton()->click();
    ASSERT_EQ(harness.platform.panels.size(), 1u);
    EXPECT_EQ(harness.platform.panels[0],
              (RecordingPlatform::Panel{PanelChoice::file, QStringLiteral("Inspect")}));
    // Gives any queued work a chance to start, so that the empty request list means nothing was
    // begun, not that it was still pending.
    QCoreApplication::processEvents();
    EXPECT_TRUE(investigation->requests.empty());
    EXPECT_FALSE(harness.inspection().inspectorBusy());
    EXPECT_EQ(view->currentContent(), view->emptyState());
}

TEST_F(BinaryInspectorTest, BusyShowsAnalyzingAndANewReportStartsCollapsed) {
    auto first = machO();
    first.analysis.linkedLibraries = {"/usr/lib/libSystem.B.dylib"};
    first.disassembly = {"_main:\n  ret", "otool", {}};
    inspect("first", first);
    // One group for the linked libraries and one for the disassembly; the empty symbol list gets
    // none.
    ASSERT_EQ(view->disclosures().size(), 2u);
    for (auto* group : view->disclosures())
        EXPECT_FALSE(group->isExpanded());
    view->disclosures()[0]->toggle()->click();
    EXPECT_TRUE(view->disclosures()[0]->isExpanded());
    // Checked along with isExpanded(), so that the flag and what is really on screen cannot drift
    // apart.
    EXPECT_TRUE(view->disclosures()[0]->body()->isVisible());

    const auto second = std::filesystem::path("/home/u/Downloads/second");
    // The closed gate holds the investigation midway, which keeps the busy state in place long
    // enough to be examined. Without it the report could arrive before the first check.
    auto gate = std::make_shared<Gate>();
    investigation->script(second, first, gate);
    harness.platform.panelAnswers.push_back(QString::fromStdString(second.string()));
    view->openButton()->click();
    ASSERT_TRUE(waitUntil([&] { return harness.inspection().inspectorBusy(); }));
    EXPECT_EQ(view->currentContent(), view->busyState());
    EXPECT_EQ(view->busyState()->findChild<QLabel*>(QStringLiteral("busyText"))->text(),
              QStringLiteral("Analyzing…"));
    EXPECT_FALSE(view->openButton()->isEnabled());
    gate->open();
    // Waiting for idle is sufficient here, because the busy state was already observed for this
    // file.
    ASSERT_TRUE(waitUntil([&] { return !harness.inspection().inspectorBusy(); }));
    EXPECT_EQ(view->currentContent(), static_cast<QWidget*>(view->reportArea()));
    EXPECT_TRUE(view->openButton()->isEnabled());
    // The groups are fetched again, since these belong to the second report. It has the same
    // content as the first, so a group found open would mean the expanded state had carried over.
    ASSERT_EQ(view->disclosures().size(), 2u);
    for (auto* group : view->disclosures()) {
        EXPECT_FALSE(group->isExpanded());
        EXPECT_FALSE(group->body()->isVisible());
    }
}

TEST_F(BinaryInspectorTest, WindowsExecutableShowsItsCardAndEightDlls) {
    avcore::StaticReport report;
    // The analysis has to be present and also have isPE set; presence alone does not make the file
    // a Windows binary.
    report.pe = avcore::PEAnalysis{};
    report.pe->isPE = true;
    report.pe->machine = "x86_64";
    report.pe->subsystem = "GUI";
    report.pe->maxEntropy = 7.35;
    for (int i = 0; i < 10; ++i)
        report.pe->importedDLLs.push_back("DLL" + std::to_string(i) + ".dll");
    report.gatekeeper = {avcore::GatekeeperVerdict::Outcome::unknown, "n/a"};
    inspect("setup.exe", report);
    // The order counts: the Windows card comes before the general one.
    EXPECT_EQ(view->cardTitles(), (QStringList{"Windows Binary (Wine risk)", "Binary"}));
    // The entropy is shown once, in the Binary card, with the PE reader's figure.
    EXPECT_EQ(view->cardRows(QStringLiteral("Windows Binary (Wine risk)")),
              (Rows{{"Type", "PE EXE • GUI"}, {"Architecture", "x86_64"}}));
    // Ten libraries were imported, but the line stops after the eighth, DLL7.dll, and gives no
    // count of the two left out.
    EXPECT_EQ(view->cardLines(QStringLiteral("Windows Binary (Wine risk)")),
              (QStringList{
                  "Imports: DLL0.dll, DLL1.dll, DLL2.dll, DLL3.dll, DLL4.dll, DLL5.dll, DLL6.dll, DLL7.dll",
                  "Windows malware can run on Linux via Wine/CrossOver and damage your files."}));
    // The architecture and entropy come from the PE analysis, as the Mach-O fields were left
    // unset. 7.35 is above the packed mark of 7.2, hence the warning.
    const Rows binary = {{"Type", "Windows PE"},
                         {"Architecture", "x86_64"},
                         {"Code signature", "n/a"},
                         {"Encrypted", "no"},
                         {"Max entropy", QStringLiteral("7.35 / 8.0  \u26A0\uFE0E packed")}};
    EXPECT_EQ(view->cardRows(QStringLiteral("Binary")), binary);
    // Imported DLLs appear only as a line in the Windows card, not as a group that opens.
    EXPECT_TRUE(view->disclosures().empty());
}

TEST_F(BinaryInspectorTest, AnElfProgramShowsItsTypeArchitectureStrippingAndLists) {
    avcore::StaticReport report;
    report.pe = avcore::PEAnalysis{}; // the PE reader looked and found none
    report.elf = avcore::ElfAnalysis{};
    report.elf->isELF = true;
    report.elf->is64 = true;
    report.elf->arch = "x86_64";
    report.elf->fileType = "position-independent executable";
    report.elf->isStripped = true;
    report.elf->maxEntropy = 6.29;
    report.elf->linkedLibraries = {"libselinux.so.1", "libc.so.6"};
    report.elf->importedSymbols = {"ptrace", "puts"};
    report.elf->suspiciousImports = {"ptrace (anti-debugging / process injection)"};
    report.gatekeeper = {avcore::GatekeeperVerdict::Outcome::unknown, "n/a"};
    report.signStatus = avcore::SignatureStatus::unsignedCode;
    inspect("ls", report);
    // An ELF report has a "Stripped" row where the other kinds have "Encrypted". Its entropy of
    // 6.29 is below 7.2, so no packed note follows.
    const Rows expected = {{"Type", "ELF position-independent executable"},
                           {"Architecture", "x86_64"},
                           {"Code signature", QStringLiteral("unsigned \u26A0\uFE0E")},
                           {"Stripped", "yes"},
                           {"Max entropy", "6.29 / 8.0"}};
    EXPECT_EQ(view->cardRows(QStringLiteral("Binary")), expected);
    EXPECT_EQ(view->cardTitles(), (QStringList{"Binary", "Suspicious capabilities"}));
    // The capability text is shown just as the analysis wrote it, with its explanation in
    // brackets.
    EXPECT_EQ(view->cardLines(QStringLiteral("Suspicious capabilities")),
              QStringList{"ptrace (anti-debugging / process injection)"});
    QStringList titles;
    for (auto* group : view->disclosures())
        titles << group->toggle()->text();
    // Each title carries the size of its list, and libraries come before symbols.
    EXPECT_EQ(titles, (QStringList{"Linked libraries (2)", "Imported symbols (2)"}));
}

TEST_F(BinaryInspectorTest, NeitherMachONorPE) {
    avcore::StaticReport report;
    report.gatekeeper = {avcore::GatekeeperVerdict::Outcome::unknown, "n/a"};
    report.signStatus = avcore::SignatureStatus::error;
    inspect("notes.txt", report);
    const Rows rows = view->cardRows(QStringLiteral("Binary"));
    // With no format recognised, the rows stay in place and show fallbacks: a dash for the
    // architecture, zero for the entropy, and "n/a" for a signature check that ended in an error.
    const Rows expected = {{"Type", "not an executable"},
                           {"Architecture", "—"},
                           {"Code signature", "n/a"},
                           {"Encrypted", "no"},
                           {"Max entropy", "0.00 / 8.0"}};
    EXPECT_EQ(rows, expected);
    // The title used when the report holds no finding.
    EXPECT_EQ(view->verdictTitle()->text(), QStringLiteral("No static red flags"));
    EXPECT_EQ(view->fileNameLabel()->text(), QStringLiteral("notes.txt"));
    EXPECT_EQ(view->cardTitles(), QStringList{"Binary"});

    // A PE analysis that found no PE still names the machine it read.
    report.pe = avcore::PEAnalysis{};
    report.pe->machine = "—";
    inspect("other.bin", report);
    // The type follows isPE, not the mere presence of an analysis, so there is no Windows card
    // either.
    EXPECT_EQ(view->cardRows(QStringLiteral("Binary"))[0].second, QStringLiteral("not an executable"));
    EXPECT_EQ(view->cardTitles(), QStringList{"Binary"});
}

// The signature and origin rows; a launch-policy verdict has no row, whatever it says: nothing on this
// platform fills it.
TEST_F(BinaryInspectorTest, SignatureAndOriginRowsAndNoLaunchPolicyRow) {
    const std::pair<avcore::SignatureStatus, QString> signatures[] = {
        {avcore::SignatureStatus::valid, "valid"},
        {avcore::SignatureStatus::unsignedCode, QStringLiteral("unsigned \u26A0\uFE0E")},
        {avcore::SignatureStatus::invalid, QStringLiteral("invalid \u26A0\uFE0E")},
        {avcore::SignatureStatus::error, "n/a"}};
    int n = 0;
    for (const auto& [status, expected] : signatures) {
        auto report = machO();
        report.signStatus = status;
        // A rejected verdict is the case most likely to produce a row. Comparing the whole row
        // list proves that none appears.
        report.gatekeeper = {avcore::GatekeeperVerdict::Outcome::rejected, "source"};
        // The counter gives each report a file name of its own, which inspect() needs to tell a
        // new report from the last one.
        inspect("file" + std::to_string(n++), report);
        const Rows rows = {{"Type", "Mach-O executable"},
                           {"Architecture", "arm64"},
                           {"Code signature", expected},
                           {"Encrypted", "no"},
                           {"Max entropy", "6.10 / 8.0"}};
        EXPECT_EQ(view->cardRows(QStringLiteral("Binary")), rows);
    }
    auto report = machO();
    // Only the downloading program is known; the second value is left empty, and the row names the
    // program alone.
    report.quarantine = avcore::QuarantineOrigin{"Firefox", std::nullopt};
    report.analysis.isEncrypted = true;
    report.analysis.maxEntropy = 7.2;
    inspect("downloaded", report);
    // The origin row sits between signature and encryption, and exists only when the report has an
    // origin: the reports in the loop above had none and showed five rows, not six.
    const Rows rows = {{"Type", "Mach-O executable"},
                       {"Architecture", "arm64"},
                       {"Code signature", QStringLiteral("unsigned \u26A0\uFE0E")},
                       {"Origin", "downloaded via Firefox"},
                       {"Encrypted", "yes"},
                       {"Max entropy", QStringLiteral("7.20 / 8.0  \u26A0\uFE0E packed")}};
    EXPECT_EQ(view->cardRows(QStringLiteral("Binary")), rows);
}

// The mark is inclusive: 7.2 counts as packed and 7.19 does not. The figure always has two
// decimals, so 6.1 reads 6.10.
TEST(BinaryInspectorEntropy, PackedFromSevenPointTwo) {
    EXPECT_EQ(BinaryInspectorView::entropyText(7.2), QStringLiteral("7.20 / 8.0  \u26A0\uFE0E packed"));
    EXPECT_EQ(BinaryInspectorView::entropyText(7.19), QStringLiteral("7.19 / 8.0"));
    EXPECT_EQ(BinaryInspectorView::entropyText(6.1), QStringLiteral("6.10 / 8.0"));
    EXPECT_EQ(BinaryInspectorView::entropyText(8.0), QStringLiteral("8.00 / 8.0  \u26A0\uFE0E packed"));
}

TEST_F(BinaryInspectorTest, ListsAreCutAtFortyAndSixtyButCountedWhole) {
    auto report = machO();
    // 41 libraries and 61 symbols are each one more than the limit, the smallest input that shows
    // both the cut and the uncut count in the title.
    for (int i = 0; i < 41; ++i)
        report.analysis.linkedLibraries.push_back("/usr/lib/lib" + std::to_string(i) + ".dylib");
    for (int i = 0; i < 61; ++i)
        report.analysis.importedSymbols.push_back("_symbol" + std::to_string(i));
    report.analysis.suspiciousImports = {"ptrace (anti-debugging)", "ptrace (anti-debugging)"};
    report.disassembly = {"_main:\n  ret", "otool", {}};
    inspect("many", report);
    const auto groups = view->disclosures();
    // In order: libraries, symbols, disassembly. The tests reach the groups by position, so a
    // change of order shows up here.
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0]->toggle()->text(), QStringLiteral("Linked libraries (41)"));
    EXPECT_EQ(view->disclosureLines(groups[0]).size(), 40);
    // Numbering starts at 0, so the fortieth and last line shown is lib39, and lib40 is the one
    // dropped.
    EXPECT_EQ(view->disclosureLines(groups[0]).back(), QStringLiteral("/usr/lib/lib39.dylib"));
    EXPECT_EQ(groups[1]->toggle()->text(), QStringLiteral("Imported symbols (61)"));
    EXPECT_EQ(view->disclosureLines(groups[1]).size(), 60);
    // The brackets hold the name of the tool that produced the listing, taken from the report.
    EXPECT_EQ(groups[2]->toggle()->text(), QStringLiteral("Disassembly (otool)"));
    ASSERT_TRUE(view->disassembly());
    EXPECT_TRUE(view->disassembly()->isReadOnly());
    EXPECT_EQ(view->disassembly()->toPlainText(), QStringLiteral("_main:\n  ret"));
    // Every capability listed, repeats included.
    EXPECT_EQ(view->cardLines(QStringLiteral("Suspicious capabilities")).size(), 2);
}

TEST_F(BinaryInspectorTest, FindingGivesThePillClassAndReasons) {
    const struct {
        int score;
        QColor colour;
    } cases[] = {{39, Theme::safe()}, {40, Theme::warning()}, {69, Theme::warning()}, {70, Theme::danger()}};
    int n = 0;
    for (const auto& c : cases) {
        auto report = machO();
        auto finding = makeFinding("/home/u/Downloads/x", "Static.SuspiciousBinary");
        finding.score = c.score;
        finding.threatClass = avcore::ThreatClass::trojan;
        // Reasons alternate with none: scores 39 and 69 have one, 40 and 70 have an empty list.
        // The "Why flagged" card must therefore follow the reasons and not the score.
        finding.signals = n % 2 == 0 ? std::vector<std::string>{"calls ptrace (anti-debugging)"}
                                     : std::vector<std::string>{};
        report.finding = finding;
        inspect("scored" + std::to_string(n), report);
        // The title is the threat class in words, not the finding's own name,
        // Static.SuspiciousBinary.
        EXPECT_EQ(view->verdictTitle()->text(), QStringLiteral("Trojan"));
        EXPECT_EQ(view->verdictTitle()->palette().color(QPalette::WindowText), c.colour) << c.score;
        EXPECT_EQ(view->cardTitles().contains(QStringLiteral("Why flagged")), n % 2 == 0) << c.score;
        // Advanced only at the end, because the signals, the file name and the card check of one
        // round must all see the same value.
        ++n;
    }
}

} // namespace
} // namespace glimmerhold::testing
