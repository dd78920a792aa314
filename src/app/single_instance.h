// One running instance per user: a lock file decides who runs, a local socket lets a second
// start ask the running instance to bring its window to the front.
#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;

namespace kivalo {

class SingleInstance : public QObject {
    Q_OBJECT

public:
    // `name` identifies the instance (the program's name, or a test's own name); the lock file
    // and the socket live in the user's runtime folder.
    explicit SingleInstance(const QString& name, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Default name: the executable's file name without extension and the user id.
    static QString DefaultName(const QString& programName);

    enum class Outcome {
        First,     // this process runs; it listens for later starts
        Activated, // another instance runs and was asked to come to the front
        Failed,    // another instance holds the lock but could not be reached
    };
    // Takes the lock or tells the running instance. Called once.
    Outcome Acquire();

    QString LockFilePath() const;
    QString ServerName() const;

signals:
    // A later start asked this instance to show its window.
    void activationRequested();

private:
    bool Notify();
    void OnNewConnection();

    QString Name;
    std::unique_ptr<QLockFile> Lock;
    QLocalServer* Server = nullptr;
};

} // namespace kivalo
