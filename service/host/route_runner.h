#pragma once
// Runs the route program for a validated route command: an argument vector,
// never a shell. Standard output and standard error are captured together,
// standard input is /dev/null, and the program gets a time limit after which it
// is killed.

#include <QByteArray>
#include <QString>
#include <QStringList>

struct TRouteRunResult {
    bool started = false;  // the program was started
    bool timedOut = false; // it did not end in time and was killed
    int exitCode = -1;     // exit status when it ended normally, else -1
    QByteArray output;     // stdout and stderr as they arrived (capped)
    QString error;         // why it could not be started (system error text)
};

class TRouteRunner {
public:
    virtual ~TRouteRunner() = default;
    // argv[0] is the program's absolute path.
    virtual TRouteRunResult Run(const QStringList& argv, int timeoutMs) = 0;
};

// The real runner: posix_spawn with a pipe for stdout/stderr, every other file
// descriptor closed in the child, a fixed small environment and the current
// folder given. Kills the program (SIGKILL) when the time limit passes.
class TSpawnRouteRunner : public TRouteRunner {
public:
    static constexpr qsizetype kOutputCap = 64 * 1024;

    explicit TSpawnRouteRunner(QString workingFolder = QStringLiteral("/"));
    TRouteRunResult Run(const QStringList& argv, int timeoutMs) override;

private:
    QString workingFolder_;
};
