#include "AVCore/Inspectors/LaunchItem.hpp"

#include "AVCore/Util/Text.hpp"

namespace avcore::LaunchItem {
namespace {

using platform::PropertyListValue;

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

PropertyListValue itemWith(std::optional<std::string> label, std::string program) {
    PropertyListValue::Dictionary entries;
    if (label) entries.push_back({"Label", PropertyListValue{std::move(*label)}});
    entries.push_back({"Program", PropertyListValue{std::move(program)}});
    return PropertyListValue{std::move(entries)};
}

// Undoes the escapes of a desktop entry's string value: \s \n \t \r \\ (others are kept as written).
std::string unescapeDesktopValue(std::string_view value) {
    std::string result;
    result.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            result += value[i];
            continue;
        }
        switch (value[++i]) {
        case 's':
            result += ' ';
            break;
        case 'n':
            result += '\n';
            break;
        case 't':
            result += '\t';
            break;
        case 'r':
            result += '\r';
            break;
        case '\\':
            result += '\\';
            break;
        default:
            result += '\\';
            result += value[i];
        }
    }
    return result;
}

// Calls body(key, value) for each "key=value" line of the group or section named header ("[Service]").
template <typename Body>
void forEachEntry(std::string_view text, std::string_view header, Body&& body) {
    bool inside = false;
    for (const auto rawLine : text::split(text, '\n')) {
        std::string_view line = text::trimBlanks(rawLine);
        if (line.ends_with('\r')) line = text::trimBlanks(line.substr(0, line.size() - 1));
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '[') {
            inside = line == header;
            continue;
        }
        if (!inside) continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        body(text::trimBlanks(line.substr(0, equals)), text::trimBlanks(line.substr(equals + 1)));
    }
}

} // namespace

std::optional<std::string> executablePath(const PropertyListValue& item) {
    if (const auto* program = item.find("Program"); program && program->string()) return *program->string();
    const auto* arguments = item.find("ProgramArguments");
    if (arguments == nullptr || arguments->array() == nullptr || arguments->array()->empty())
        return std::nullopt;
    for (const auto& argument : *arguments->array())
        if (argument.string() == nullptr) return std::nullopt;
    return *arguments->array()->front().string();
}

std::optional<std::vector<std::string>> splitDesktopExec(std::string_view exec) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < exec.size()) {
        if (isBlank(exec[i])) {
            ++i;
            continue;
        }
        std::string word;
        if (exec[i] == '"') {
            // Inside quotes a backslash escapes ", `, $ and \ only.
            ++i;
            bool closed = false;
            while (i < exec.size()) {
                const char c = exec[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\' && i < exec.size() &&
                    (exec[i] == '"' || exec[i] == '`' || exec[i] == '$' || exec[i] == '\\')) {
                    word += exec[i++];
                    continue;
                }
                word += c;
            }
            if (!closed) return std::nullopt;
            if (i < exec.size() && !isBlank(exec[i])) return std::nullopt; // a quote must span a whole word
        } else {
            while (i < exec.size() && !isBlank(exec[i]))
                word += exec[i++];
        }
        words.push_back(std::move(word));
    }
    return words;
}

std::optional<std::vector<std::string>> splitUnitCommand(std::string_view command) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < command.size()) {
        if (isBlank(command[i])) {
            ++i;
            continue;
        }
        std::string word;
        while (i < command.size() && !isBlank(command[i])) {
            const char c = command[i++];
            if (c == '"' || c == '\'') {
                bool closed = false;
                while (i < command.size()) {
                    const char q = command[i++];
                    if (q == c) {
                        closed = true;
                        break;
                    }
                    if (q == '\\' && i < command.size()) {
                        word += command[i++];
                        continue;
                    }
                    word += q;
                }
                if (!closed) return std::nullopt;
            } else if (c == '\\' && i < command.size()) {
                word += command[i++];
            } else {
                word += c;
            }
        }
        words.push_back(std::move(word));
    }
    return words;
}

std::optional<PropertyListValue> fromDesktopEntry(std::string_view text) {
    std::optional<std::string> exec;
    std::optional<std::string> name;
    forEachEntry(text, "[Desktop Entry]", [&](std::string_view key, std::string_view value) {
        if (key == "Exec" && !exec) exec = unescapeDesktopValue(value);
        if (key == "Name" && !name) name = unescapeDesktopValue(value);
    });
    if (!exec) return std::nullopt;
    const auto words = splitDesktopExec(*exec);
    if (!words || words->empty() || words->front().empty()) return std::nullopt;
    return itemWith(std::move(name), words->front());
}

std::optional<PropertyListValue> fromServiceUnit(std::string_view text, std::string_view unitName) {
    // Continuation lines (a trailing backslash) are joined first.
    std::string joined;
    joined.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\n') {
            joined += ' ';
            ++i;
            continue;
        }
        joined += text[i];
    }
    std::optional<std::string> command;
    forEachEntry(joined, "[Service]", [&](std::string_view key, std::string_view value) {
        if (key != "ExecStart") return;
        if (value.empty()) {
            command.reset(); // an empty assignment clears the list before it
        } else if (!command) {
            command = std::string(value);
        }
    });
    if (!command) return std::nullopt;
    std::string_view line = *command;
    while (!line.empty() && std::string_view("@-:+!").find(line.front()) != std::string_view::npos)
        line.remove_prefix(1);
    const auto words = splitUnitCommand(line);
    if (!words || words->empty() || words->front().empty()) return std::nullopt;
    return itemWith(std::string(unitName), words->front());
}

} // namespace avcore::LaunchItem
