#pragma once

#include <QImage>
#include <string>
#include <vector>

namespace tavlo::test {

// The texts of the QR codes that libzbar finds in `image`, as a phone's scanner would read them.
std::vector<std::string> readQrCodes(const QImage& image);

} // namespace tavlo::test
