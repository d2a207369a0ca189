/*
 * Turns numbers, byte counts, times and untrusted text into the strings shown to the user. The
 * date functions work on the locale's own pattern: it is split into fields and the text between
 * them, unwanted fields are dropped with a separator, and the rest is joined into a pattern that
 * QLocale can format with. The functions keep no state between calls; those that take no locale
 * but depend on one read QLocale's default each time.
 */
#include "Glimmerhold/Model/Formatters.hpp"

#include <QDateTime>
#include <QLocale>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

namespace glimmerhold::Format {

QString groupedInteger(std::int64_t value) {
    QLocale locale;
    // The default locale may be set to omit group separators; the option is cleared in this copy
    // only.
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return locale.toString(static_cast<qlonglong>(value));
}

QString plainInteger(std::int64_t value) {
    return QString::number(static_cast<qlonglong>(value));
}

QString byteCount(std::int64_t bytes) {
    const QLocale locale;
    // Taken as a double, since negating the smallest 64-bit integer would overflow.
    const auto magnitude = std::fabs(static_cast<double>(bytes));
    if (magnitude < 1000)
        return QString::number(bytes) + (bytes == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
    struct Unit {
        const char* name;
        double size;
        int decimals;
    };
    static constexpr std::array<Unit, 5> units = {
        {{"KB", 1e3, 0}, {"MB", 1e6, 1}, {"GB", 1e9, 2}, {"TB", 1e12, 2}, {"PB", 1e15, 2}}};
    std::size_t index = 0;
    // Moves up a unit when rounding would show 1000 of this one.
    while (index + 1 < units.size()) {
        // 999999 bytes are 999.999 KB, which rounds to 1000 with no decimals, so the loop moves on
        // to MB and the result is "1 MB"; 999400 bytes stay at "999 KB". PB has no unit above it,
        // so its number may pass 1000.
        const auto scaled = magnitude / units[index].size;
        const auto factor = std::pow(10.0, units[index].decimals);
        if (std::round(scaled * factor) / factor < 1000) break;
        ++index;
    }
    const auto& unit = units[index];
    // The unit was chosen by magnitude; dividing bytes itself brings the sign back.
    auto text = locale.toString(static_cast<double>(bytes) / unit.size, 'f', unit.decimals);
    // One decimal that is zero is left out ("2 MB", not "2.0 MB"); two keep their digits trimmed.
    if (unit.decimals > 0 && text.contains(locale.decimalPoint())) {
        // The loop halts at the decimal point, so "200.0" becomes "200" and not "2". KB has no
        // decimals and never gets here, which keeps the zeros of "500".
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(locale.decimalPoint())) text.chop(locale.decimalPoint().size());
    }
    return text + QLatin1Char(' ') + QLatin1String(unit.name);
}

QString seconds(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1fs", value);
    return QString::fromLatin1(buffer);
}

namespace {

// One piece of a date pattern: a field ("dddd", "MMMM", "yyyy") or the text between two fields.
struct PatternPiece {
    QString text;
    bool field = false;
};

// A run of one repeated ASCII letter is a field, and neighbouring text is merged into one piece,
// so two text pieces never follow each other here. "dddd, MMMM d" gives "dddd", ", ", "MMMM", " "
// and "d". Joining the pieces gives the pattern back.
std::vector<PatternPiece> patternPieces(const QString& pattern) {
    std::vector<PatternPiece> pieces;
    const auto literal = [&]() -> PatternPiece& {
        if (pieces.empty() || pieces.back().field) pieces.push_back({{}, false});
        return pieces.back();
    };
    for (qsizetype index = 0; index < pattern.size();) {
        const QChar character = pattern[index];
        if (character == u'\'') {
            // A quoted text runs to the next quote; two quotes are one.
            const qsizetype end = pattern.indexOf(u'\'', index + 1);
            // Without a closing quote, the rest of the pattern counts as quoted. The quotes stay
            // in the piece, because the joined pattern still needs them.
            const qsizetype stop = end < 0 ? pattern.size() : end + 1;
            literal().text += pattern.mid(index, stop - index);
            index = stop;
        } else if (character.isLetter() && character.unicode() < 0x80) {
            qsizetype end = index;
            while (end < pattern.size() && pattern[end] == character)
                ++end;
            pieces.push_back({pattern.mid(index, end - index), true});
            index = end;
        } else {
            literal().text += character;
            ++index;
        }
    }
    return pieces;
}

// Whether a text between fields only separates them (spaces, punctuation, quoted words), so that it goes
// with a field that is dropped.
bool onlySeparates(const QString& text) {
    bool quoted = false;
    for (const QChar character : text) {
        if (character == u'\'')
            quoted = !quoted;
        else if (!quoted && character.isLetterOrNumber())
            return false;
    }
    return true;
}

// Drops the fields that match, with the separator that goes with each: the one after a field at the
// start, else the one before it.
template <typename Match>
void dropFields(std::vector<PatternPiece>& pieces, Match match) {
    for (std::size_t index = 0; index < pieces.size();) {
        if (!pieces[index].field || !match(pieces[index].text)) {
            ++index;
            continue;
        }
        std::size_t first = index;
        std::size_t last = index;
        // In "dddd, d. MMMM yyyy" the weekday stands first and takes the ", " after it along,
        // leaving "d. MMMM yyyy". In "MMMM d, yyyy" the year takes the ", " before it, leaving
        // "MMMM d".
        if (index == 0) {
            if (index + 1 < pieces.size() && !pieces[index + 1].field &&
                onlySeparates(pieces[index + 1].text))
                last = index + 1;
        } else if (!pieces[index - 1].field && onlySeparates(pieces[index - 1].text)) {
            first = index - 1;
        }
        pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(first),
                     pieces.begin() + static_cast<std::ptrdiff_t>(last) + 1);
        // The pieces behind the erased ones have moved up to first, so the search goes on there
        // without skipping one.
        index = first;
    }
}

// pattern without its weekday (and year), with the month's name abbreviated; empty when it lacks the
// day or the month (or the year, when kept).
QString abbreviated(const QString& pattern, bool withYear) {
    auto pieces = patternPieces(pattern);
    // The weekday is "ddd" or longer; "d" and "dd" are the day of the month.
    dropFields(pieces, [](const QString& field) { return field.startsWith(QStringLiteral("ddd")); });
    if (!withYear) dropFields(pieces, [](const QString& field) { return field.startsWith(u'y'); });
    QString result;
    // The weekday is gone by now, so a field that starts with "d" is the day of the month. A
    // pattern such as "MMMM yyyy" leaves day false and gives an empty result.
    bool day = false, month = false, year = false;
    for (const auto& piece : pieces) {
        if (piece.field) {
            day = day || piece.text.startsWith(u'd');
            month = month || piece.text.startsWith(u'M');
            year = year || piece.text.startsWith(u'y');
        }
        // Only the full name is shortened; a numeric month, "M" or "MM", stays as it is.
        result += piece.field && piece.text == QStringLiteral("MMMM") ? QStringLiteral("MMM") : piece.text;
    }
    if (!day || !month || (withYear && !year)) return {};
    return result.trimmed();
}

} // namespace

QString abbreviatedDatePattern(const QLocale& locale, bool withYear) {
    // The long pattern is tried first, then the short one; if neither has the needed fields, the
    // short pattern is returned unaltered.
    for (const auto format : {QLocale::LongFormat, QLocale::ShortFormat})
        if (auto pattern = abbreviated(locale.dateFormat(format), withYear); !pattern.isEmpty())
            return pattern;
    return locale.dateFormat(QLocale::ShortFormat);
}

QString rowDate(avcore::Date date) {
    const QLocale locale;
    // Date and time are both taken from this one moment, rounded to the millisecond, so they
    // cannot fall on different sides of midnight.
    const auto moment =
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(date.unixSeconds() * 1000)));
    return locale.toString(moment.date(), abbreviatedDatePattern(locale)) + QStringLiteral(", ") +
           locale.toString(moment.time(), QLocale::ShortFormat);
}

QString relativeTime(avcore::Date date, avcore::Date now) {
    struct Unit {
        double seconds;
        const char* one;
        const char* many;
    };
    // Ordered from largest to smallest, since the loop takes the first unit that the magnitude
    // reaches. Years count as 365 days and months as 30, so 364 days give "12 mo." and 10 days
    // give "1 wk.".
    static constexpr std::array<Unit, 7> units = {{{365 * 86400.0, "yr.", "yr."},
                                                   {30 * 86400.0, "mo.", "mo."},
                                                   {7 * 86400.0, "wk.", "wk."},
                                                   {86400.0, "day", "days"},
                                                   {3600.0, "hr.", "hr."},
                                                   {60.0, "min.", "min."},
                                                   {1.0, "sec.", "sec."}}};
    // Positive when date lies in the past; the sign picks between "ago" and "in", while the unit
    // and count come from the magnitude.
    const double difference = now - date;
    const double magnitude = std::fabs(difference);
    for (const auto& unit : units) {
        if (magnitude < unit.seconds) continue;
        const auto count = static_cast<std::int64_t>(std::floor(magnitude / unit.seconds));
        const auto amount =
            QString::number(count) + QLatin1Char(' ') + QLatin1String(count == 1 ? unit.one : unit.many);
        return difference >= 0 ? amount + QStringLiteral(" ago") : QStringLiteral("in ") + amount;
    }
    return QStringLiteral("now");
}

namespace {

// Pads with zeros up to digits and never cuts: 0x9 with two digits gives "09".
QString hex(char16_t c, int digits) {
    return QString::number(unsigned(c), 16).toUpper().rightJustified(digits, QLatin1Char('0'));
}

} // namespace

QString visibleLine(const QString& text) {
    // Tests single UTF-16 units. None of the ranges includes a surrogate, so a character stored as
    // a pair passes through whole.
    const auto needsEscape = [](char16_t c) {
        return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
               (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F ||
               c == 0x061C;
    };
    const auto first =
        std::find_if(text.begin(), text.end(), [&](QChar c) { return needsEscape(c.unicode()); });
    // Text with nothing to escape is returned as it is, without building a new string.
    if (first == text.end()) return text;
    QString shown;
    shown.reserve(text.size() + 8);
    for (const QChar character : text) {
        const char16_t c = character.unicode();
        if (!needsEscape(c))
            shown.append(character);
        else if (c <= 0xFF)
            shown += QStringLiteral("\\x") + hex(c, 2);
        else
            shown += QStringLiteral("\\u{") + hex(c, 4) + QLatin1Char('}');
    }
    return shown;
}

// The size is passed along, so a null byte inside the text does not end it and is shown as \x00.
QString visibleLine(std::string_view text) {
    return visibleLine(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

} // namespace glimmerhold::Format
