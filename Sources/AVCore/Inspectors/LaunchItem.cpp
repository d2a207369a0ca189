/*
 * Turns desktop entries, service units and shell command lines into one property-list dictionary,
 * and reads crontabs and preload lists into plain lists. The readers split a command into words by
 * the quoting rules of their own format and hand them to itemWith, which builds the dictionary.
 * judgedProgram works on such a dictionary later: it takes the result of executablePath and, when
 * that is a shell, unwraps its -c string through shellCommandWords. The functions share no state:
 * they take text or an item and return values, and unusable input gives an empty optional or an
 * empty list.
 */
#include "AVCore/Inspectors/LaunchItem.hpp"

#include "AVCore/Util/Text.hpp"

namespace avcore::LaunchItem {
namespace {

using platform::PropertyListValue;

// Newline is left out on purpose of meaning: shellCommandWords sees it as the end of a command,
// while the desktop and unit splitters keep it as an ordinary character of a word.
bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

using Environment = std::vector<std::pair<std::string, std::string>>;

// The words must not be empty, because front() is read unchecked; the callers test this first.
// Without a label the "Label" key is absent, not empty.
PropertyListValue itemWith(std::optional<std::string> label, std::vector<std::string> words,
                           const Environment& environment = {}) {
    PropertyListValue::Dictionary entries;
    if (label) entries.push_back({"Label", PropertyListValue{std::move(*label)}});
    // The first word is copied before the loop below moves the words away; in the other order
    // "Program" would be read from a moved-from string.
    entries.push_back({"Program", PropertyListValue{words.front()}});
    PropertyListValue::Array arguments;
    for (auto& word : words)
        arguments.push_back(PropertyListValue{std::move(word)});
    entries.push_back({"ProgramArguments", PropertyListValue{std::move(arguments)}});
    if (!environment.empty()) {
        PropertyListValue::Dictionary variables;
        for (const auto& [name, value] : environment)
            variables.push_back({name, PropertyListValue{value}});
        entries.push_back({"EnvironmentVariables", PropertyListValue{std::move(variables)}});
    }
    return PropertyListValue{std::move(entries)};
}

// "/usr/bin/env" gives "env"; a path that ends in a slash gives an empty name.
std::string_view baseName(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The ASCII ranges are spelled out, so the answer does not depend on the locale. "_A1" passes;
// "1A" and an empty name do not.
bool isVariableName(std::string_view name) {
    if (name.empty() || (name.front() >= '0' && name.front() <= '9')) return false;
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return true;
}

// "NAME=value" split at the first "=", when NAME can name a variable.
std::optional<std::pair<std::string, std::string>> assignment(std::string_view word) {
    // The value may hold further equals signs: "A=b=c" gives "A" and "b=c". "--opt=x" is refused
    // because a dash cannot be part of a name.
    const auto equals = word.find('=');
    if (equals == std::string_view::npos || !isVariableName(word.substr(0, equals))) return std::nullopt;
    return std::pair(std::string(word.substr(0, equals)), std::string(word.substr(equals + 1)));
}

// The assignments an "env" command makes before the program it starts.
Environment envAssignments(const std::vector<std::string>& words) {
    Environment environment;
    if (words.empty() || baseName(words.front()) != "env") return environment;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const auto& word = words[i];
        if (word == "-u" || word == "--unset" || word == "-C" || word == "--chdir" || word == "-S") {
            ++i; // an option with a value
            continue;
        }
        // This test must follow the one above, since the options with a value start with a dash
        // too and would lose their extra step.
        if (word.starts_with('-')) continue;
        auto pair = assignment(word);
        // The first word that is neither an option nor an assignment is the program, and what
        // follows belongs to it: "env A=1 prog B=2" gives A alone.
        if (!pair) break;
        environment.push_back(std::move(*pair));
    }
    return environment;
}

// Compares the last path component, so "/bin/sh" and "sh" both match.
bool isShell(std::string_view program) {
    const auto name = baseName(program);
    return name == "sh" || name == "bash" || name == "dash" || name == "zsh";
}

// The command string of a shell started with -c among its arguments; none for a script or a shell
// reading its input.
std::optional<std::string> shellCommandString(const std::vector<std::string>& words) {
    // Remembered instead of taking the next word at once, because more options can stand between
    // -c and its string: "sh -c -e 'x'" gives "x".
    bool command = false;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const auto& word = words[i];
        if (word == "--") continue;
        if (word.starts_with("--")) continue; // --login, --norc, ...
        if (word.size() > 1 && (word.front() == '-' || word.front() == '+')) {
            // Short options can be bundled, so "-lc" counts as -c. Long options were passed over
            // above, which keeps the "c" in "--norc" from counting.
            if (word.front() == '-' && word.find('c') != std::string::npos) command = true;
            if (word == "-o" || word == "+o" || word == "-O" || word == "+O") ++i; // takes an option name
            continue;
        }
        // The first word that is no option is the command string if -c was seen, and otherwise the
        // script to run.
        if (command) return word;
        return std::nullopt;
    }
    return std::nullopt;
}

// The program of a command's words, following shell wrappers.
std::optional<std::string> programOfWords(std::vector<std::string> words) {
    // Gives maxShellDepth + 1 rounds, five in all: a program behind four nested shells is still
    // found in the last round, while a fifth wrapper ends in none.
    for (int depth = 0; depth <= maxShellDepth; ++depth) {
        if (words.empty() || words.front().empty()) return std::nullopt;
        if (!isShell(words.front())) return words.front();
        const auto command = shellCommandString(words);
        // A shell that runs a script or reads its input has no command string, so the shell itself
        // is the answer.
        if (!command) return words.front();
        // The list is empty when the inner command starts with a builtin or has an unclosed quote;
        // the next round then returns none.
        words = shellCommandWords(*command);
    }
    return std::nullopt;
}

// Undoes the escapes of a desktop entry's string value: \s \n \t \r \\ (others are kept as written).
std::string unescapeDesktopValue(std::string_view value) {
    std::string result;
    result.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept; the test also keeps the
        // ++i below within the text.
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
    // Entries before the first header are ignored. A header that appears again later turns reading
    // back on, so its entries are passed to body as well.
    bool inside = false;
    for (const auto rawLine : text::split(text, '\n')) {
        std::string_view line = text::trimBlanks(rawLine);
        // The second trim is needed because the carriage return hides blanks before it: "a \r"
        // must become "a".
        if (line.ends_with('\r')) line = text::trimBlanks(line.substr(0, line.size() - 1));
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '[') {
            // The whole line has to equal the header, so another group such as "[Desktop Action
            // x]" ends the wanted one.
            inside = line == header;
            continue;
        }
        if (!inside) continue;
        // Splitting at the first "=" leaves later ones in the value: "Environment=A=1" gives
        // "Environment" and "A=1".
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        body(text::trimBlanks(line.substr(0, equals)), text::trimBlanks(line.substr(equals + 1)));
    }
}

} // namespace

std::optional<std::string> executablePath(const PropertyListValue& item) {
    // A "Program" that is not a string does not end the search; the arguments are tried next.
    if (const auto* program = item.find("Program"); program && program->string()) return *program->string();
    const auto* arguments = item.find("ProgramArguments");
    // The order of the tests matters: key present, value an array, array not empty. Only then may
    // front() be read below.
    if (arguments == nullptr || arguments->array() == nullptr || arguments->array()->empty())
        return std::nullopt;
    // One element of another type rejects the whole array, even when the first element is a
    // string.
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
        // An empty pair of quotes still yields a word, an empty one. fromDesktopEntry refuses it
        // in first place, as it names no program.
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
                // The length test guards exec[i] when the backslash is the last character; the
                // backslash is then kept and the quote counts as unclosed.
                if (c == '\\' && i < exec.size() &&
                    (exec[i] == '"' || exec[i] == '`' || exec[i] == '$' || exec[i] == '\\')) {
                    word += exec[i++];
                    continue;
                }
                word += c;
            }
            if (!closed) return std::nullopt;
            // So "a" followed directly by b is refused, while "a" b gives two words.
            if (i < exec.size() && !isBlank(exec[i])) return std::nullopt; // a quote must span a whole word
        } else {
            // Outside quotes no character but a blank is special: a quote or backslash in the
            // middle of a word is copied as it stands.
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
        // Unlike in splitDesktopExec, a quote may open or close anywhere in a word, and the pieces
        // are joined: a"b c"d becomes the single word "ab cd".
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
                    // Taking the next character here keeps an escaped quote from closing the
                    // string: "a\"b" gives a"b.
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
    // The optionals tell a missing key from an empty value, and the tests on them below make the
    // first Exec= and the first Name= win over later ones.
    std::optional<std::string> exec;
    std::optional<std::string> name;
    forEachEntry(text, "[Desktop Entry]", [&](std::string_view key, std::string_view value) {
        if (key == "Exec" && !exec) exec = unescapeDesktopValue(value);
        if (key == "Name" && !name) name = unescapeDesktopValue(value);
    });
    if (!exec) return std::nullopt;
    // Two layers of escapes are undone in this order. A quoted "\\$x" in the file becomes "\$x" as
    // a string value and then $x as a word.
    auto words = splitDesktopExec(*exec);
    // A command with too many words is refused as a whole; it is not cut short as in
    // shellCommandWords.
    if (!words || words->empty() || words->front().empty() || words->size() > maxWords) return std::nullopt;
    // Must be read before the next line moves the words away. "Program" stays "env" itself; the
    // variables are merely recorded beside it.
    const auto environment = envAssignments(*words);
    return itemWith(std::move(name), std::move(*words), environment);
}

std::optional<PropertyListValue> fromServiceUnit(std::string_view text, std::string_view unitName,
                                                 const UnitScope& scope) {
    // Continuation lines (a trailing backslash) are joined first.
    std::string joined;
    // Two characters become one at each joint, so the result is never longer than the text and
    // this reserve suffices.
    joined.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\n') {
            // The space keeps the words on both sides apart: "a", backslash, newline, "b" reads as
            // "a b".
            joined += ' ';
            ++i;
            continue;
        }
        joined += text[i];
    }
    std::optional<std::string> command;
    std::vector<std::string> assignments;
    forEachEntry(joined, "[Service]", [&](std::string_view key, std::string_view value) {
        // An oversized value is dropped before its key is looked at, so an oversized ExecStart=
        // does not keep a later one from being taken.
        if (value.size() > maxCommandBytes) return;
        if (key == "ExecStart") {
            if (value.empty()) {
                command.reset(); // an empty assignment clears the list before it
            } else if (!command) {
                command = std::string(value);
            }
        } else if (key == "Environment") {
            if (value.empty()) {
                // The same rule as for ExecStart=: an empty value forgets the assignments
                // collected so far.
                assignments.clear();
            } else if (assignments.size() < maxWords) {
                assignments.emplace_back(value);
            }
        }
    });
    if (!command) return std::nullopt;
    std::string_view line = *command;
    // Strips any number and mix of prefixes: "-@/usr/bin/x" becomes "/usr/bin/x". The empty test
    // comes first because front() needs a character.
    while (!line.empty() && std::string_view("@-:+!|").find(line.front()) != std::string_view::npos)
        line.remove_prefix(1);
    const auto expanded = expandSpecifiers(line, scope, unitName);
    if (!expanded) return std::nullopt;
    auto words = splitUnitCommand(*expanded);
    if (!words || words->empty() || words->front().empty() || words->size() > maxWords) return std::nullopt;
    Environment environment;
    for (const auto& value : assignments) {
        const auto expandedValue = expandSpecifiers(value, scope, unitName);
        // A bad Environment= value costs just that value, whereas a bad ExecStart= above gives up
        // the whole unit.
        if (!expandedValue) continue;
        // One line can set several variables: A=1 "B=x y" gives A with "1" and B with "x y".
        const auto pieces = splitUnitCommand(*expandedValue);
        if (!pieces) continue;
        for (const auto& piece : *pieces)
            if (auto pair = assignment(piece); pair && environment.size() < maxWords) {
                // A later assignment replaces an earlier one of the same name, so names stay
                // unique in the dictionary.
                std::erase_if(environment, [&](const auto& e) { return e.first == pair->first; });
                environment.push_back(std::move(*pair));
            }
    }
    return itemWith(std::string(unitName), std::move(*words), environment);
}

std::optional<PropertyListValue> fromShellCommand(std::string_view command, std::string label) {
    if (command.size() > maxCommandBytes) return std::nullopt;
    auto words = shellCommandWords(command);
    // The list is empty for an unclosed quote, a comment or a leading builtin. A quoted empty
    // first word is refused here too.
    if (words.empty() || words.front().empty()) return std::nullopt;
    return itemWith(std::move(label), std::move(words));
}

std::optional<std::string> judgedProgram(const PropertyListValue& item) {
    auto program = executablePath(item);
    // A program that is no shell, or a missing one, is passed on unchanged.
    if (!program || !isShell(*program)) return program;
    const auto* arguments = item.find("ProgramArguments");
    // With no usable argument list the shell itself is reported, so the item still has a program
    // to judge; an argument that is not a string has the same effect below.
    if (arguments == nullptr || arguments->array() == nullptr || arguments->array()->size() > maxWords)
        return program;
    // The resolved program takes the place of argument 0, which is just the name the process is
    // given; the loop therefore starts at 1.
    std::vector<std::string> words{*program};
    const auto& list = *arguments->array();
    for (std::size_t i = 1; i < list.size(); ++i) {
        if (list[i].string() == nullptr) return program;
        words.push_back(*list[i].string());
    }
    return programOfWords(std::move(words));
}

namespace {

bool isShellBuiltin(std::string_view word) {
    // Whole words are compared, so "time" matches but "/usr/bin/time" counts as a program.
    static constexpr std::string_view builtins[] = {
        "cd",       "source",  ".",      "export",  "if",      "for",   "while",    "until",    "case",
        "eval",     "set",     "unset",  ":",       "[[",      "umask", "ulimit",   "trap",     "wait",
        "read",     "alias",   "local",  "return",  "shift",   "exit",  "break",    "continue", "then",
        "do",       "elif",    "else",   "fi",      "done",    "esac",  "readonly", "declare",  "typeset",
        "function", "select",  "time",   "coproc",  "{",       "}",     "!",        "((",       "let",
        "builtin",  "hash",    "type",   "shopt",   "pushd",   "popd",  "fg",       "bg",       "jobs",
        "disown",   "suspend", "logout", "history", "getopts", "enable"};
    for (const auto builtin : builtins)
        if (word == builtin) return true;
    return false;
}

// Newline belongs here because it ends a simple command just as ";" does.
bool isShellMeta(char c) {
    return c == ';' || c == '&' || c == '|' || c == '<' || c == '>' || c == '(' || c == ')' || c == '\n';
}

} // namespace

std::vector<std::string> shellCommandWords(std::string_view command) {
    if (command.size() > maxCommandBytes) return {};
    std::vector<std::string> words;
    std::size_t i = 0;
    // Reaching maxWords keeps the words read so far, which is enough to name the first program.
    while (i < command.size() && words.size() < maxWords) {
        const char c = command[i];
        if (isBlank(c) || c == '\r') {
            ++i;
            continue;
        }
        if (c == '#' && words.empty()) break;
        if (isShellMeta(c)) {
            // After the first word an operator ends the command: "(a b; c)" skips the parenthesis
            // and gives "a" and "b".
            if (!words.empty()) break;
            ++i; // a subshell or an empty command before the first word
            continue;
        }
        std::string word;
        // Plain and quoted pieces that touch form one word: /opt/'my app'/run gives "/opt/my
        // app/run".
        while (i < command.size() && !isBlank(command[i]) && !isShellMeta(command[i])) {
            const char d = command[i++];
            if (d == '\'') {
                // Nothing is special between single quotes, so the next one closes the string. An
                // unclosed quote makes the whole command unreadable and gives no words.
                const auto close = command.find('\'', i);
                if (close == std::string_view::npos) return {};
                word.append(command.substr(i, close - i));
                i = close + 1;
            } else if (d == '"') {
                bool closed = false;
                while (i < command.size()) {
                    const char q = command[i++];
                    if (q == '"') {
                        closed = true;
                        break;
                    }
                    // Before any other character the backslash stays in the word: "\d" in double
                    // quotes keeps both characters.
                    if (q == '\\' && i < command.size() &&
                        std::string_view("\"\\$`\n").find(command[i]) != std::string_view::npos) {
                        word += command[i++];
                        continue;
                    }
                    word += q;
                }
                if (!closed) return {};
            } else if (d == '\\' && i < command.size()) {
                word += command[i++];
            } else {
                word += d;
            }
        }
        words.push_back(std::move(word));
    }
    // Leading assignments, then the "exec" and "command" prefixes, run no program of their own.
    std::size_t first = 0;
    // Assignments and prefixes can follow one another, hence the loop: "A=1 exec /opt/x -v" leaves
    // "/opt/x" and "-v".
    while (first < words.size()) {
        if (assignment(words[first])) {
            ++first;
        } else if (words[first] == "exec" || words[first] == "command") {
            ++first;
            while (first < words.size() && words[first].starts_with('-'))
                ++first;
        } else {
            break;
        }
    }
    words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(first));
    // Tested after the erase, so a builtin behind an assignment, as in "A=1 cd /x", gives no words
    // either.
    if (!words.empty() && isShellBuiltin(words.front())) words.clear();
    return words;
}

UnitScope UnitScope::system() {
    // The values are matched to the fields of UnitScope by position. All are strings, so a swapped
    // pair would still compile.
    return {"/root", "root", "0", "/run", "/var/lib", "/etc", "/var/cache", "/var/log"};
}

UnitScope UnitScope::user(const std::string& home, const std::string& userName, std::uint32_t userId) {
    std::string folder = home;
    // "/home/u/" becomes "/home/u", so the folders built below have a single slash. The size test
    // keeps "/" from becoming empty.
    while (folder.size() > 1 && folder.ends_with('/'))
        folder.pop_back();
    return {folder,
            userName,
            std::to_string(userId),
            "/run/user/" + std::to_string(userId),
            folder + "/.local/state",
            folder + "/.config",
            folder + "/.cache",
            folder + "/.local/state/log"};
}

std::optional<std::string> expandSpecifiers(std::string_view text, const UnitScope& scope,
                                            std::string_view unitName) {
    // "name@instance.service": prefix "name", instance "instance"; without "@" the prefix is the name.
    const auto dot = unitName.rfind('.');
    const std::string_view name = unitName.substr(0, dot);
    const auto at = name.find('@');
    const std::string_view prefix = name.substr(0, at);
    const std::string_view instance = at == std::string_view::npos ? std::string_view() : name.substr(at + 1);
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Checked in each round, so text full of specifiers can pass the limit by no more than one
        // replacement before it is given up. The test after the loop covers the last round.
        if (result.size() > maxCommandBytes) return std::nullopt;
        if (text[i] != '%' || i + 1 == text.size()) {
            result += text[i];
            continue;
        }
        const char specifier = text[++i];
        switch (specifier) {
        case '%':
            // The output is not scanned again, so "%%h" gives the text "%h" and not the home
            // folder.
            result += '%';
            break;
        case 'h':
            result += scope.home;
            break;
        case 'u':
            result += scope.userName;
            break;
        case 'U':
            result += scope.userId;
            break;
        case 't':
            result += scope.runtimeDir;
            break;
        case 'S':
            result += scope.stateDir;
            break;
        case 'E':
            result += scope.configDir;
            break;
        case 'C':
            result += scope.cacheDir;
            break;
        case 'L':
            result += scope.logDir;
            break;
        case 'T':
            result += "/tmp";
            break;
        case 'V':
            result += "/var/tmp";
            break;
        case 'n':
            result += unitName;
            break;
        case 'N':
            result += name;
            break;
        case 'p':
            result += prefix;
            break;
        case 'i':
            result += instance;
            break;
        default:
            result += '%';
            result += specifier;
        }
    }
    if (result.size() > maxCommandBytes) return std::nullopt;
    return result;
}

std::vector<CronEntry> cronEntries(std::string_view text, bool systemTable, std::size_t maxEntries) {
    std::vector<CronEntry> entries;
    std::size_t lineNumber = 0;
    for (std::size_t at = 0; at < text.size() && entries.size() < maxEntries;) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        // For a last line without a newline this lands one past the end, which the loop condition
        // accepts as finished.
        at = end + 1;
        // Counted before any line is skipped, so the number matches the line in the file.
        ++lineNumber;
        if (line.size() > maxCommandBytes) continue;
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = text::trimBlanks(line);
        if (line.empty() || line.front() == '#') continue;
        // NAME=value (blanks allowed around "="): a variable for the commands that follow.
        const auto equals = line.find('=');
        // The text before "=" must be a whole name, so "* * * * * A=1 x" is not mistaken for a
        // variable: its left part holds blanks and stars.
        if (equals != std::string_view::npos && isVariableName(text::trimBlanks(line.substr(0, equals))))
            continue;
        // The time: an "@" nickname, or five fields.
        const std::size_t timeFields = line.front() == '@' ? 1 : 5;
        // In a system table "@daily root /opt/x" has two fields to drop, which leaves "/opt/x".
        const std::size_t fields = timeFields + (systemTable ? 1 : 0);
        bool complete = true;
        for (std::size_t field = 0; field < fields; ++field) {
            const auto blank = line.find_first_of(" \t");
            // A field must be followed by a blank, so a line that ends within its time or user
            // fields has no command and is passed over.
            if (blank == std::string_view::npos) {
                complete = false;
                break;
            }
            line = text::trimBlanks(line.substr(blank));
        }
        if (!complete || line.empty()) continue;
        std::string command;
        for (std::size_t i = 0; i < line.size(); ++i) {
            // Tested before the bare "%", which would end the command: "date +\%F%in" gives "date
            // +%F".
            if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '%') {
                command += '%';
                ++i;
                continue;
            }
            if (line[i] == '%') break;
            command += line[i];
        }
        if (text::trimBlanks(command).empty()) continue;
        entries.push_back({lineNumber, std::move(command)});
    }
    return entries;
}

std::vector<std::string> preloadLibraries(std::string_view text, std::size_t maxLibraries) {
    std::vector<std::string> libraries;
    std::size_t i = 0;
    while (i < text.size() && libraries.size() < maxLibraries) {
        // Skipping a run of separators at once keeps empty names out of the list: "a: b" gives "a"
        // and "b".
        const auto start = text.find_first_not_of(" \t\r\n:", i);
        if (start == std::string_view::npos) break;
        auto stop = text.find_first_of(" \t\r\n:", start);
        if (stop == std::string_view::npos) stop = text.size();
        libraries.emplace_back(text.substr(start, stop - start));
        i = stop;
    }
    return libraries;
}

} // namespace avcore::LaunchItem
