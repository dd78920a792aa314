// SIGTERM, SIGHUP and SIGINT (a logout, a shutdown, kill, Ctrl+C in the terminal) end the
// program in order instead of at once: the signal is handed from its handler to the event
// loop through a socket pair, and the loop runs the closing the application gives.
#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace kivalo {

class SignalCloser : public QObject {
    Q_OBJECT

public:
    // `onSignal` runs on the user-interface thread with the signal's number.
    SignalCloser(std::function<void(int)> onSignal, QObject* parent = nullptr);
    ~SignalCloser() override; // the signals' previous handlers are restored

    // Installs the handlers; false (with errno) when the socket pair cannot be made.
    bool Install();

private:
    void Take();

    std::function<void(int)> OnSignal;
    QSocketNotifier* Notifier = nullptr;
    int Fds[2] = {-1, -1};
    bool Installed = false;
};

} // namespace kivalo
