#include "support/PatternSetGenerator.hpp"

#include "AVCore/Signatures/LogicalSignature.hpp"
#include "AVCore/Signatures/PatternSignature.hpp"
#include "AVCore/Util/Text.hpp"

#include <array>
#include <cmath>
#include <optional>
#include <random>

namespace avcore::bench {

namespace {

using Random = std::mt19937_64;

std::size_t pick(Random& random, std::size_t n) {
    return static_cast<std::size_t>(random() % n);
}

// An index drawn with the given relative weights.
template <std::size_t N>
std::size_t weighted(Random& random, const std::array<int, N>& weights) {
    int total = 0;
    for (int w : weights)
        total += w;
    int r = static_cast<int>(random() % static_cast<unsigned>(total));
    for (std::size_t i = 0; i < N; ++i) {
        if (r < weights[i]) return i;
        r -= weights[i];
    }
    return N - 1;
}

constexpr std::array<const char*, 40> words{"http://",
                                            "https://",
                                            ".exe",
                                            ".dll",
                                            "cmd.exe /c ",
                                            "powershell -enc ",
                                            "CreateRemoteThread",
                                            "VirtualAllocEx",
                                            "GetProcAddress",
                                            "LoadLibraryA",
                                            "WriteProcessMemory",
                                            "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
                                            "/bin/sh -c ",
                                            "/tmp/.",
                                            "wget -q ",
                                            "curl -s ",
                                            "chmod +x ",
                                            "eval(",
                                            "base64_decode(",
                                            "document.write(",
                                            "<script>",
                                            "unescape(",
                                            "ActiveXObject",
                                            "WScript.Shell",
                                            "stratum+tcp://",
                                            "xmrig",
                                            "URLDownloadToFile",
                                            "IsDebuggerPresent",
                                            "NtUnmapViewOfSection",
                                            "RegSetValueEx",
                                            "crontab -l",
                                            "/etc/ld.so.preload",
                                            "LD_PRELOAD=",
                                            "osascript -e ",
                                            "launchctl load ",
                                            "/Library/LaunchAgents/",
                                            "keychain",
                                            "ransom",
                                            "bitcoin:",
                                            "YOUR FILES ARE ENCRYPTED"};

// Instructions as they open common x86 code: the opcode bytes and the size of the operand after them
// (an immediate, a displacement or an address), which a literal fills with random bytes.
struct Instruction {
    const char* opcode;
    std::size_t operandBytes;
};
constexpr std::array<Instruction, 26> instructions{
    {{"558bec", 0}, {"8bff", 0},   {"83ec", 1},   {"e8", 4},   {"ff15", 4}, {"6a", 1},   {"50", 0},
     {"53", 0},     {"56", 0},     {"57", 0},     {"8b45", 1}, {"8b4d", 1}, {"33c0", 0}, {"c3", 0},
     {"4889e5", 0}, {"4883ec", 1}, {"488b05", 4}, {"0f05", 0}, {"b8", 4},   {"cd80", 0}, {"31c0", 0},
     {"31db", 0},   {"ffd0", 0},   {"e9", 4},     {"68", 4},   {"c705", 4}}};

void appendHex(std::string& out, std::uint8_t byte) {
    static constexpr char digits[] = "0123456789abcdef";
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 15]);
}

// The randomness a run must carry, in bits. The run that may become a body's anchor (its longest) carries
// 64: a real file then holds it by chance with a probability near 2^-64 per position, so a scan of a whole
// system finds none of a full set, and each sample file matches only its own signature. Shorter runs carry
// at least 2 bits a byte, so that none is a bare word or a bare instruction sequence.
constexpr double anchorBits = 64;
double minimumBits(std::size_t length, bool anchor) {
    return anchor ? anchorBits : 2.0 * static_cast<double>(length);
}

// The number of draws from an alphabet of size letters that carry bits.
std::size_t drawsFor(double bits, double letters) {
    return static_cast<std::size_t>(std::ceil(bits / std::log2(letters)));
}

Bytes randomBytes(Random& random, std::size_t length) {
    Bytes bytes;
    while (bytes.size() < length)
        bytes.push_back(static_cast<std::uint8_t>(random()));
    return bytes;
}

// Text: part of a word, then random letters and digits (a host, a path, a key) that carry bits.
std::optional<Bytes> textRun(Random& random, std::size_t length, double bits) {
    static constexpr char alnum[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    const std::size_t draws = std::max<std::size_t>(4, drawsFor(bits, 36));
    if (draws > length) return std::nullopt;
    const std::string word = words[pick(random, words.size())];
    std::string s = word;
    for (std::size_t i = 0; i < length; ++i)
        s.push_back(alnum[pick(random, 36)]);
    const std::size_t earliest = word.size() + draws > length ? word.size() + draws - length : 0;
    const std::size_t start = earliest + pick(random, word.size() - earliest + 1);
    return Bytes(s.begin() + static_cast<std::ptrdiff_t>(start),
                 s.begin() + static_cast<std::ptrdiff_t>(start + length));
}

// UTF-16LE text: the start of a word, then random letters that carry bits.
std::optional<Bytes> wideTextRun(Random& random, std::size_t length, double bits) {
    const std::size_t letters = (length + 1) / 2;
    const std::size_t draws = std::max<std::size_t>(2, drawsFor(bits, 26));
    if (draws > letters) return std::nullopt;
    const std::string word = words[pick(random, words.size())];
    const std::size_t fromWord = std::min(word.size(), letters - draws);
    Bytes bytes;
    for (std::size_t i = 0; bytes.size() < length; ++i) {
        const char c = i < fromWord ? word[i] : static_cast<char>('a' + pick(random, 26));
        bytes.push_back(static_cast<std::uint8_t>(c));
        if (bytes.size() < length) bytes.push_back(0);
    }
    return bytes;
}

// Machine code: instructions with random operands; nothing when their operands carry fewer than bits
// (the choice of instructions is not counted: common sequences recur in real code).
std::optional<Bytes> codeRun(Random& random, std::size_t length, double bits) {
    Bytes bytes;
    double carried = 0;
    while (bytes.size() < length) {
        const auto& instruction = instructions[pick(random, instructions.size())];
        const std::string_view op = instruction.opcode;
        for (std::size_t i = 0; i + 1 < op.size() && bytes.size() < length; i += 2)
            bytes.push_back(
                static_cast<std::uint8_t>(text::hexValue(op[i]) * 16 + text::hexValue(op[i + 1])));
        for (std::size_t i = instruction.operandBytes; i > 0 && bytes.size() < length; --i, carried += 8)
            bytes.push_back(static_cast<std::uint8_t>(random()));
    }
    if (carried < bits) return std::nullopt;
    return bytes;
}

// A literal run of exactly length bytes, as hexadecimal text: random bytes, text, machine code or UTF-16
// text, carrying at least the bits given (random bytes where the chosen kind cannot at this length).
std::string literal(Random& random, std::size_t length, double bits) {
    std::optional<Bytes> bytes;
    switch (weighted(random, std::array<int, 4>{45, 25, 20, 10})) {
    case 0:
        break;
    case 1:
        // Text shorter than 8 bytes would be a fragment of a common word, which no real signature relies on.
        if (length >= 8) bytes = textRun(random, length, bits);
        break;
    case 2:
        for (int attempt = 0; attempt < 4 && !bytes; ++attempt)
            bytes = codeRun(random, length, bits);
        break;
    default:
        if (length >= 8) bytes = wideTextRun(random, length, bits);
        break;
    }
    if (!bytes) bytes = randomBytes(random, length);
    std::string out;
    for (auto b : *bytes)
        appendHex(out, b);
    return out;
}

// The main run of a body is 8 to 64 bytes; the others 4 to 31.
std::size_t literalLength(Random& random, bool main) {
    if (main) {
        switch (weighted(random, std::array<int, 3>{40, 40, 20})) {
        case 0:
            return 8 + pick(random, 8);
        case 1:
            return 16 + pick(random, 16);
        default:
            return 32 + pick(random, 33);
        }
    }
    switch (weighted(random, std::array<int, 3>{40, 40, 20})) {
    case 0:
        return 4 + pick(random, 4);
    case 1:
        return 8 + pick(random, 8);
    default:
        return 16 + pick(random, 16);
    }
}

std::string separator(Random& random) {
    std::string out;
    switch (weighted(random, std::array<int, 8>{25, 10, 15, 20, 5, 5, 10, 10})) {
    case 0:
        for (std::size_t i = 1 + pick(random, 4); i > 0; --i)
            out += "??";
        break;
    case 1: { // half-byte wildcards
        static constexpr char digits[] = "0123456789abcdef";
        out += pick(random, 2) ? std::string{digits[pick(random, 16)], '?'}
                               : std::string{'?', digits[pick(random, 16)]};
        out += "??";
        break;
    }
    case 2:
        out += "{" + std::to_string(1 + pick(random, 32)) + "}";
        break;
    case 3: {
        const std::size_t min = pick(random, 16);
        out += "{" + std::to_string(min) + "-" + std::to_string(min + 1 + pick(random, 64)) + "}";
        break;
    }
    case 4:
        out += "{-" + std::to_string(1 + pick(random, 100)) + "}";
        break;
    case 5:
        out += "{" + std::to_string(pick(random, 20)) + "-}";
        break;
    case 6:
        out += "*";
        break;
    default: {
        out += "(";
        const std::size_t alternatives = 2 + pick(random, 3);
        for (std::size_t a = 0; a < alternatives; ++a) {
            if (a > 0) out += "|";
            const std::size_t length =
                (a == alternatives - 1 && pick(random, 5) == 0) ? 0 : 1 + pick(random, 4);
            for (std::size_t i = 0; i < length; ++i)
                appendHex(out, static_cast<std::uint8_t>(random()));
        }
        out += ")";
        break;
    }
    }
    return out;
}

// The main run comes first in the random sequence so that every run at least as long (one of them is the
// anchor) is given the anchor's randomness.
std::string body(Random& random, std::size_t segments) {
    const std::size_t main = pick(random, segments);
    const std::size_t mainLength = literalLength(random, true);
    std::string out;
    for (std::size_t s = 0; s < segments; ++s) {
        if (s > 0) out += separator(random);
        const std::size_t length = s == main ? mainLength : literalLength(random, false);
        out += literal(random, length, minimumBits(length, length >= mainLength));
    }
    return out;
}

int target(Random& random) {
    static constexpr std::array<int, 4> targets{0, 1, 6, 9};
    return targets[weighted(random, std::array<int, 4>{45, 35, 10, 10})];
}

const char* platform(int target) {
    switch (target) {
    case 1:
        return "Win";
    case 6:
        return "Unix";
    case 9:
        return "Osx";
    default:
        return "Multi";
    }
}

constexpr std::array<const char*, 8> families{"Trojan",     "Downloader", "Exploit", "Coinminer",
                                              "Ransomware", "Backdoor",   "Adware",  "Worm"};

// An expression using each of the indices [first, first + count) once.
std::string expression(Random& random, std::size_t first, std::size_t count, bool top) {
    if (count == 1) return std::to_string(first);
    const bool all = pick(random, 10) < 7;
    const std::size_t groups = count == 2 ? 2 : 2 + pick(random, std::min<std::size_t>(count - 1, 3));
    std::string out;
    std::size_t next = first;
    for (std::size_t g = 0; g < groups; ++g) {
        const std::size_t remaining = first + count - next;
        const std::size_t size = g + 1 == groups ? remaining : 1 + pick(random, remaining - (groups - g - 1));
        if (g > 0) out += all ? "&" : "|";
        out += expression(random, next, size, false);
        next += size;
    }
    return top ? out : "(" + out + ")";
}

Bytes header(int target, Random& random) {
    Bytes out;
    switch (target) {
    case 1:
        out = {0x4D, 0x5A, 0x90, 0x00};
        break;
    case 6:
        out = {0x7F, 0x45, 0x4C, 0x46};
        break;
    case 9:
        out = {0xCF, 0xFA, 0xED, 0xFE};
        break;
    default:
        out = {0x00, 0x01, 0x02, 0x03};
        break;
    }
    while (out.size() < 64)
        out.push_back(static_cast<std::uint8_t>(random()));
    return out;
}

void fillRandom(Bytes& out, std::size_t count, Random& random) {
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(static_cast<std::uint8_t>(random()));
}

// Bytes the tokens match, wildcards and gaps filled at random.
void render(const std::vector<PatternToken>& tokens, Bytes& out, Random& random) {
    for (const auto& token : tokens) {
        switch (token.kind()) {
        case PatternToken::Kind::byte:
            out.push_back(token.value());
            break;
        case PatternToken::Kind::any:
            out.push_back(static_cast<std::uint8_t>(random()));
            break;
        case PatternToken::Kind::gap: {
            std::int64_t skip = std::max<std::int64_t>(token.gapMin(), 0);
            const std::int64_t room = token.gapMax() ? *token.gapMax() - skip : 8;
            if (room > 0)
                skip += static_cast<std::int64_t>(
                    pick(random, static_cast<std::size_t>(std::min<std::int64_t>(room, 8)) + 1));
            fillRandom(out, static_cast<std::size_t>(skip), random);
            break;
        }
        case PatternToken::Kind::alternation: {
            const auto& alternative = token.alternatives()[pick(random, token.alternatives().size())];
            out.insert(out.end(), alternative.begin(), alternative.end());
            break;
        }
        }
    }
}

// Chooses sub-signatures that make the expression hold.
void satisfy(const LogicalExpr& expr, std::vector<std::int64_t>& chosen, Random& random) {
    switch (expr.kind()) {
    case LogicalExpr::Kind::sub:
        chosen.push_back(expr.index());
        break;
    case LogicalExpr::Kind::allOf:
        for (const auto& element : expr.elements())
            satisfy(element, chosen, random);
        break;
    case LogicalExpr::Kind::anyOf: {
        const auto elements = expr.elements();
        if (!elements.empty()) satisfy(elements[pick(random, elements.size())], chosen, random);
        break;
    }
    }
}

} // namespace

std::vector<std::string> generatePatternLines(std::size_t count, std::uint64_t seed) {
    Random random(seed);
    std::vector<std::string> lines;
    lines.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const int t = target(random);
        std::string offset = "*";
        switch (weighted(random, std::array<int, 4>{85, 8, 4, 3})) {
        case 1:
            offset = std::to_string(64 + pick(random, 4032));
            break;
        case 2:
            offset = "EP+" + std::to_string(pick(random, 512));
            break;
        case 3:
            offset = "EOF-" + std::to_string(16 + pick(random, 4096));
            break;
        default:
            break;
        }
        const std::size_t segments = 1 + weighted(random, std::array<int, 5>{35, 30, 20, 10, 5});
        std::string line = std::string(platform(t)) + "." + families[pick(random, families.size())] +
                           ".Gen-" + std::to_string(1000000 + i) + "-0:" + std::to_string(t) + ":" + offset +
                           ":" + body(random, segments);
        if (pick(random, 4) == 0) line += ":" + std::to_string(50 + pick(random, 100));
        lines.push_back(std::move(line));
    }
    return lines;
}

std::vector<std::string> generateLogicalLines(std::size_t count, std::uint64_t seed) {
    Random random(seed ^ 0x5DEECE66Dull);
    std::vector<std::string> lines;
    lines.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const int t = target(random);
        const std::size_t subs = 2 + weighted(random, std::array<int, 4>{40, 30, 20, 10});
        std::string line = std::string(platform(t)) + "." + families[pick(random, families.size())] +
                           ".Logic-" + std::to_string(2000000 + i) +
                           "-0;Engine:51-255,Target:" + std::to_string(t) + ";" +
                           expression(random, 0, subs, true);
        for (std::size_t s = 0; s < subs; ++s)
            line += ";" + body(random, 1 + weighted(random, std::array<int, 3>{60, 30, 10}));
        lines.push_back(std::move(line));
    }
    return lines;
}

Bytes sampleFor(std::string_view line, std::uint64_t seed) {
    // Seeded apart from the line generators: with the same seed they would yield the same random bytes,
    // and a sample's filler would then hold the literals of the first lines.
    std::seed_seq sequence{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32),
                           0x53414d50u};
    Random random(sequence);
    Bytes out;
    if (line.find(';') != std::string_view::npos) {
        const auto signature = LogicalSignature::parse(line);
        if (!signature) return {};
        out = header(static_cast<int>(signature->targetType()), random);
        std::vector<std::int64_t> chosen;
        satisfy(signature->expression(), chosen, random);
        for (const auto index : chosen) {
            fillRandom(out, 8, random);
            render(signature->subPatterns()[static_cast<std::size_t>(index)].tokens(), out, random);
        }
        fillRandom(out, 8, random);
        return out;
    }
    const auto fields = text::split(line, ':');
    if (fields.size() < 4) return {};
    const auto signature = PatternSignature::make(std::string(fields[0]), text::parseInt64OrZero(fields[1]),
                                                  fields[2], fields[3]);
    if (!signature) return {};
    out = header(static_cast<int>(signature->targetType()), random);
    if (const auto offset = signature->absoluteOffset()) {
        if (*offset < static_cast<std::int64_t>(out.size())) return {};
        fillRandom(out, static_cast<std::size_t>(*offset) - out.size(), random);
    } else {
        fillRandom(out, 16, random);
    }
    render(signature->tokens(), out, random);
    fillRandom(out, 16, random);
    return out;
}

} // namespace avcore::bench
