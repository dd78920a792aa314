// The application object: start-up in its designed order, the single-instance guard, the one
// document, main frame and view, and the application's own commands (new, open, about).
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "platform/prompter.h"

class QSettings;
class QWidget;

namespace kivalo {

class ArchiveCommands;
class DemoDevice;
class CKivaloVkDoc;
class CMainFrame;
class SignalCloser;
class SingleInstance;
class ViewMeasuring;

// Command-line options. --simulate and --port are read here and kept for the measurement
// side; the hidden ones serve tests and benchmarks.
struct AppOptions {
    bool Simulate = false;            // --simulate: demo mode with the device simulator
    QStringList PortPaths;            // --port PATH (repeatable): extra serial ports to search
    QString InstanceName;             // --instance-name NAME (hidden): single-instance name
    bool QuitAfterFirstPaint = false; // --quit-after-first-paint (hidden): start-up timing
    bool AutoAnswer = false;          // --auto-answer (hidden): message boxes and dialogs
                                      // (not file dialogs) answered by their default button
                                      // and written to standard error
};

// Loads Qt's own Japanese translation (standard buttons, file dialogs), so that every
// text on screen is in the program's language. Once per process; true when it is loaded
// (false, with a warning, when the translation is not installed).
bool InstallQtTranslation();

class CKivaloVkApp : public QObject {
    Q_OBJECT

public:
    CKivaloVkApp();
    ~CKivaloVkApp() override;
    CKivaloVkApp(const CKivaloVkApp&) = delete;
    CKivaloVkApp& operator=(const CKivaloVkApp&) = delete;

    // The one application object of the process (null when none exists).
    static CKivaloVkApp* Instance();

    // The application's name "KivaloVk" (the class of its windows, which the desktop entry's
    // StartupWMClass names), its version and its desktop entry id (the window's app id on
    // Wayland), so that the desktop groups the running window with its menu entry.
    static void SetApplicationIdentity();

    enum class ParseResult { Run, ExitSuccess, ExitFailure };
    // Reads the command line (the first element is the program). For --help, --version and
    // errors `output` receives the text to print.
    ParseResult ParseCommandLine(const QStringList& arguments, QString* output);

    // Start-up; false ends the program at once with ExitCode().
    bool InitInstance(const QStringList& arguments);
    // --simulate starts the simulated device and --port lists the given port, so that the
    // conditions dialog's device search finds them. False (with a message on standard
    // error) when that fails.
    bool StartDeviceOptions();
    // InitInstance, then the event loop; returns the process's exit code.
    int Run(const QStringList& arguments);
    int ExitCode() const { return ExitCodeValue; }

    const AppOptions& Options() const { return OptionsValue; }
    CKivaloVkDoc* Document() const { return Doc.get(); }
    CMainFrame* MainFrame() const { return Frame.get(); }
    // The archive commands and the history window (null before start-up).
    ArchiveCommands* Archive() const { return ArchiveCommandsPtr; }
    IPrompter& Prompter() const;

    // Application commands.
    void OnAppAbout();
    void OnFileNew();
    void OnFileOpen();
    // SIGTERM, SIGHUP or SIGINT: the program ends in order without a question (settings
    // written, the set's recovery copy kept), whatever dialog is open.
    void CloseBySignal(int signo);

    // Where the window placement and bar layout are kept between runs.
    static std::unique_ptr<QSettings> OpenPlacementSettings();
    void SavePlacement() const;

    // ---- for tests ----
    // Message boxes go to `prompter` instead of the window (set before InitInstance).
    void SetPrompter(IPrompter* prompter) { PrompterOverride = prompter; }
    // Chooses the file of the open command instead of the file dialog.
    void SetOpenFileChooser(std::function<QString(QWidget*)> chooser) {
        OpenFileChooser = std::move(chooser);
    }
    // Builds the window's middle instead of the main view (set before InitInstance); a plain
    // widget then stands in, and the first update only sizes the window.
    void SetViewFactory(std::function<QWidget*(CKivaloVkDoc&, QWidget* parent)> factory) {
        ViewFactory = std::move(factory);
    }
    // Runs instead of the view's first update (which opens the conditions dialog).
    void SetInitialUpdateHook(std::function<void()> hook) { InitialUpdateHook = std::move(hook); }
    // Shows the about box without waiting (for tests): the box is returned, owned by the frame.
    QWidget* ShowAboutModeless();

private:
    bool CreateDocumentFrameAndView();
    void RestorePlacement();
    void RunInitialUpdate();
    void BringToFront();
    void WatchFirstPaint();

    AppOptions OptionsValue;
    int ExitCodeValue = 0;
    std::unique_ptr<IPrompter> OwnPrompter;
    IPrompter* PrompterOverride = nullptr;
    std::unique_ptr<SingleInstance> Guard;
    // The simulated device of the demo mode; it outlives the view that talks to it.
    std::unique_ptr<DemoDevice> Demo;
    std::unique_ptr<CKivaloVkDoc> Doc;
    std::unique_ptr<CMainFrame> Frame;             // destroyed before the document
    ArchiveCommands* ArchiveCommandsPtr = nullptr; // child of the frame
    // The window's link and controller; destroyed before the frame and its view.
    std::unique_ptr<ViewMeasuring> Measuring;
    std::unique_ptr<SignalCloser> Signals;
    bool ClosingBySignal = false;
    std::function<QString(QWidget*)> OpenFileChooser;
    std::function<void()> InitialUpdateHook;
    std::function<QWidget*(CKivaloVkDoc&, QWidget*)> ViewFactory;
};

} // namespace kivalo
