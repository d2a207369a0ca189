/*
 * Keeps the hash index, the content matchers and two name sets together in one heap block and
 * answers questions about them. The main constructor fills the block completely before shared_
 * takes it over, and the accessors and counters only read from it afterwards. The default
 * constructor goes the same way with empty inputs, so shared_ is set after either one and the
 * accessors dereference it without a null test.
 */
#include "AVCore/Engine/MatchTables.hpp"

#include "AVCore/Signatures/SignatureStore.hpp"

#include <unordered_set>

namespace avcore {

struct MatchTables::Shared {
    HashIndex hashIndex;
    ContentMatchers matchers;
    std::unordered_set<std::string> allowlist;
    std::unordered_set<std::string> ignored;
    // Stored as the caller gave it, not derived from the matchers, so it can be true while there
    // are no logical signatures.
    bool logicalIncluded = false;
};

MatchTables::MatchTables()
    : MatchTables(HashIndex(), ContentMatchers::build({}, {}, maxScanBytes), {}, {}, false) {}

MatchTables::MatchTables(HashIndex hashIndex, ContentMatchers matchers, std::vector<std::string> allowlist,
                         std::vector<std::string> ignoredSignatures, bool logicalIncluded) {
    auto shared = std::make_shared<Shared>();
    shared->hashIndex = std::move(hashIndex);
    shared->matchers = std::move(matchers);
    // The sets drop duplicates, so allowlistCount and ignoredCount give distinct entries: a list
    // of "a", "a", "b" counts as 2.
    shared->allowlist.insert(allowlist.begin(), allowlist.end());
    shared->ignored.insert(ignoredSignatures.begin(), ignoredSignatures.end());
    shared->logicalIncluded = logicalIncluded;
    shared_ = std::move(shared);
}

MatchTables MatchTables::build(SignatureStore&, bool) {
    return MatchTables();
}

MatchTables MatchTables::withLogical(SignatureStore&) const {
    return *this;
}

Evaluation MatchTables::evaluate(const std::filesystem::path&, std::int64_t, const EvaluationOptions&) const {
    return Evaluation::notExamined(Evaluation::Reason::unreadable);
}

Evaluation MatchTables::evaluate(platform::RegularFile&, const std::string&, const EvaluationOptions&) const {
    return Evaluation::notExamined(Evaluation::Reason::unreadable);
}

// This reference and those of the next accessors point into the shared block and must not outlive
// the last object that holds it.
const HashIndex& MatchTables::hashIndex() const {
    return shared_->hashIndex;
}
const PatternMatcher& MatchTables::patternMatcher() const {
    return shared_->matchers.patterns;
}
const LogicalMatcher& MatchTables::logicalMatcher() const {
    return shared_->matchers.logicals;
}
const ContentMatchers& MatchTables::contentMatchers() const {
    return shared_->matchers;
}
bool MatchTables::logicalIncluded() const {
    return shared_->logicalIncluded;
}

// Only signatures count here: tables with nothing but allowlist or ignored entries are still
// empty.
bool MatchTables::isEmpty() const {
    return shared_->hashIndex.isEmpty() && shared_->matchers.patterns.signatures().empty() &&
           shared_->matchers.logicals.signatures().empty();
}
std::int64_t MatchTables::signatureCount() const {
    return hashSignatureCount() + patternSignatureCount() + logicalSignatureCount();
}
std::int64_t MatchTables::hashSignatureCount() const {
    return shared_->hashIndex.count();
}
std::int64_t MatchTables::patternSignatureCount() const {
    return static_cast<std::int64_t>(shared_->matchers.patterns.signatures().size());
}
std::int64_t MatchTables::logicalSignatureCount() const {
    return shared_->matchers.logicals.count();
}
std::int64_t MatchTables::allowlistCount() const {
    return static_cast<std::int64_t>(shared_->allowlist.size());
}
std::int64_t MatchTables::ignoredCount() const {
    return static_cast<std::int64_t>(shared_->ignored.size());
}

bool MatchTables::isAllowlisted(const FileDigests&) const {
    return false;
}
// The name is copied into a std::string because the set, with its default hash, cannot look up a
// string_view. The match is exact, including case.
bool MatchTables::isIgnored(std::string_view name) const {
    return shared_->ignored.contains(std::string(name));
}
bool MatchTables::isReportable(std::string_view name, const EvaluationOptions&) const {
    return !isIgnored(name);
}

std::size_t MatchTables::memoryBytes() const {
    return shared_->hashIndex.memoryBytes();
}

} // namespace avcore
