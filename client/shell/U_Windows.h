#pragma once
// The client shell's splash screen.

#include <QWidget>

// A stay-on-top box with "Loading ...", the program name and version, and the
// logo.
class TForm_Splashscreen : public QWidget {
    Q_OBJECT
public:
    TForm_Splashscreen(const QString& programName, const QString& logoFile, QWidget* parent = nullptr);
};
