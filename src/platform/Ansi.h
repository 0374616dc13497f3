#pragma once
// The one crossing between the reminder logic's Windows-1252 bytes and Qt's strings.
#include <QString>
#include <string>

namespace vigla {

QString fromAnsi(const std::string& bytes);
// Characters the code page cannot hold become '?'; isAnsi() tells beforehand.
std::string toAnsi(const QString& text);
bool isAnsi(const QString& text);

} // namespace vigla
