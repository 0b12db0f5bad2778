#pragma once

#include <QString>

namespace tavlo {

// Line breaking for the window's sentences: a line may end between words, never inside a path, a
// version, a package or a command name, where the text layout would otherwise break after a hyphen or
// a slash ("linux-headers-6.1.0-18-amd64", "/dev/video10").
namespace TextWrap {

// An invisible word joiner after each hyphen, slash, underscore, equals sign and full stop inside a
// word; what is shown is unchanged.
QString keepWords(const QString& sentence);

// The text without the joiners keepWords put in, as it reads.
QString plain(const QString& shown);

} // namespace TextWrap

} // namespace tavlo
