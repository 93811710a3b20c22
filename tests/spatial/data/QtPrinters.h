#pragma once

#include <QString>

#include <ostream>

// GoogleTest shows texts in failures as text, not as lists of QChar.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
