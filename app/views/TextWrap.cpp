/*
 * Adds invisible joiners inside words to stop line breaks there, and takes them out again.
 */
#include "app/views/TextWrap.h"

namespace tavlo::TextWrap {

namespace {

constexpr QChar joiner(0x2060);

bool joins(QChar c) {
    return c == '-' || c == '/' || c == '_' || c == '=' || c == '.';
}

} // namespace

QString keepWords(const QString& sentence) {
    QString kept;
    kept.reserve(sentence.size() + 8);
    for (qsizetype i = 0; i < sentence.size(); ++i) {
        kept += sentence[i];
        // Both neighbours must be non-space, so "a/b" gets a joiner but "-v" and "a - b" do not.
        // Testing for a joiner already there means a second pass adds none.
        const bool inWord = i > 0 && !sentence[i - 1].isSpace() && i + 1 < sentence.size() &&
                            !sentence[i + 1].isSpace() && sentence[i + 1] != joiner;
        if (joins(sentence[i]) && inWord)
            kept += joiner;
    }
    return kept;
}

QString plain(const QString& shown) {
    QString text = shown;
    return text.remove(joiner);
}

} // namespace tavlo::TextWrap
