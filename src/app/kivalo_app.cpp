#include "app/kivalo_app.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QTranslator>
#include <QWidget>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "app/about_dlg.h"
#include "app/archive_commands.h"
#include "app/archive_recording.h"
#include "app/command_ids.h"
#include "app/demo_mode.h"
#include "app/font_substitutes.h"
#include "app/main_frame.h"
#include "app/qt_prompter.h"
#include "app/signal_close.h"
#include "app/single_instance.h"
#include "document/kivalo_doc.h"
#include "kivalo_version.h"
#include "ui/kivalo_view.h"
#include "ui/view_measuring.h"

Q_LOGGING_CATEGORY(lcKivaloApp, "kivalo.app", QtWarningMsg)

namespace kivalo {

namespace {

CKivaloVkApp* g_instance = nullptr;

const char* const kPlacementOrganisation = "Varnook";
const char* const kPlacementApplication = "Kivalo";
const char* const kPositionKey = "MainFrame/Position";
const char* const kStateKey = "MainFrame/State";

// Message boxes answered without a window: the text goes to standard error and
// the answer is the default button. For unattended runs (benchmarks, process
// tests).
class AutoAnswerPrompter : public IPrompter {
public:
    PromptResult Prompt(const PromptRequest& request) override {
        std::fprintf(stderr, "[%s] %s\n", request.caption.c_str(), request.text.c_str());
        std::fflush(stderr);
        const PromptResult yesNo[] = {PromptResult::Yes, PromptResult::No, PromptResult::Cancel};
        const PromptResult okCancel[] = {PromptResult::Ok, PromptResult::Cancel};
        const int index = request.defaultButton < 0 ? 0 : request.defaultButton;
        switch (request.buttons) {
        case PromptButtons::YesNo:
            return yesNo[index > 1 ? 0 : index];
        case PromptButtons::YesNoCancel:
            return yesNo[index > 2 ? 0 : index];
        case PromptButtons::OkCancel:
            return okCancel[index > 1 ? 0 : index];
        case PromptButtons::Ok:
            break;
        }
        return PromptResult::Ok;
    }
};

// Dialogs answered without an operator: each one that opens (other than a file dialog) is
// confirmed with its default button, and its title goes to standard error. For unattended
// runs with --auto-answer, together with the answering prompter.
class DialogAutoAnswer : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show)
            return false;
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (dialog == nullptr || qobject_cast<QFileDialog*>(dialog) != nullptr)
            return false;
        QPointer<QDialog> guard(dialog);
        QTimer::singleShot(0, this, [guard] {
            if (guard.isNull() || !guard->isVisible())
                return;
            std::fprintf(stderr, "[dialog] %s\n", guard->windowTitle().toUtf8().constData());
            std::fflush(stderr);
            for (QPushButton* button : guard->findChildren<QPushButton*>()) {
                if (button->isDefault()) {
                    button->click();
                    return;
                }
            }
        });
        return false;
    }
};

// Milliseconds since the launch time a starter passed in KIVALO_LAUNCH_NS
// (CLOCK_MONOTONIC nanoseconds), or -1.
double MillisecondsSinceLaunch() {
    const QByteArray launch = qgetenv("KIVALO_LAUNCH_NS");
    if (launch.isEmpty())
        return -1.0;
    bool ok = false;
    const qint64 launchNs = launch.toLongLong(&ok);
    if (!ok)
        return -1.0;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const qint64 nowNs = static_cast<qint64>(now.tv_sec) * 1000000000LL + now.tv_nsec;
    return static_cast<double>(nowNs - launchNs) / 1e6;
}

// Ends the process once the main window has been painted for the first time.
class FirstPaintWatcher : public QObject {
public:
    FirstPaintWatcher(QWidget* window, QObject* parent) : QObject(parent), Window(window) {
        Clock.start();
    }

    bool eventFilter(QObject* object, QEvent* event) override {
        if (!Seen && event->type() == QEvent::Paint) {
            auto* widget = qobject_cast<QWidget*>(object);
            if (widget != nullptr && widget->window() == Window) {
                Seen = true;
                // Report after the whole paint pass has been delivered.
                QTimer::singleShot(0, this, [this] { Report(); });
            }
        }
        return false;
    }

private:
    void Report() {
        std::printf("first-paint-ms %.3f\n", MillisecondsSinceLaunch());
        std::printf("app-ms %.3f\n", static_cast<double>(Clock.nsecsElapsed()) / 1e6);
        std::fflush(stdout);
        // A timing run ends here, without the closing step: nothing of it is kept.
        std::_Exit(0);
    }

    QWidget* Window;
    QElapsedTimer Clock;
    bool Seen = false;
};

} // namespace

bool InstallQtTranslation() {
    static bool loaded = false;
    static bool tried = false;
    if (tried || QCoreApplication::instance() == nullptr)
        return loaded;
    tried = true;
    // The program speaks Japanese whatever the session's locale, so its standard buttons
    // and dialogs do too.
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral("qtbase_ja"), folder)) {
        qCWarning(lcKivaloApp) << "Qt's Japanese translation (qtbase_ja.qm) is not installed in"
                               << folder << "- standard buttons stay in English";
        delete translator;
        return false;
    }
    loaded = QCoreApplication::installTranslator(translator);
    return loaded;
}

CKivaloVkApp::CKivaloVkApp() {
    g_instance = this;
}

CKivaloVkApp::~CKivaloVkApp() {
    Signals.reset();
    Measuring.reset(); // stops the link before the view, its message sink, goes
    Frame.reset();
    Doc.reset();
    Demo.reset(); // after the view has closed the link
    if (g_instance == this)
        g_instance = nullptr;
}

CKivaloVkApp* CKivaloVkApp::Instance() {
    return g_instance;
}

void CKivaloVkApp::SetApplicationIdentity() {
    QCoreApplication::setApplicationName(QStringLiteral("KivaloVk"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kVersion));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kApplicationId));
}

IPrompter& CKivaloVkApp::Prompter() const {
    if (PrompterOverride != nullptr)
        return *PrompterOverride;
    return *OwnPrompter;
}

CKivaloVkApp::ParseResult CKivaloVkApp::ParseCommandLine(const QStringList& arguments,
                                                         QString* output) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Kivalo: drop-jump measurement with the Tallux timing device.\n"
                       "Settings are kept in $XDG_CONFIG_HOME/Varnook/Kivalo/Kivalo.ini "
                       "(default ~/.config/Varnook/Kivalo/Kivalo.ini)."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Displays this help."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Displays the version and ends."));
    const QCommandLineOption simulate(
        QStringLiteral("simulate"),
        QStringLiteral("Demo mode: measure with the built-in device simulator "
                       "instead of a Tallux device."));
    const QCommandLineOption port(
        QStringLiteral("port"),
        QStringLiteral(
            "Also search the serial port at <path> for the device: a virtual or network-bridged "
            "port the system does not list by itself. May be given more than once."),
        QStringLiteral("path"));
    QCommandLineOption instanceName(QStringLiteral("instance-name"),
                                    QStringLiteral("Single-instance name."),
                                    QStringLiteral("name"));
    instanceName.setFlags(QCommandLineOption::HiddenFromHelp);
    QCommandLineOption quitAfterFirstPaint(QStringLiteral("quit-after-first-paint"),
                                           QStringLiteral("Print start-up timing and end."));
    quitAfterFirstPaint.setFlags(QCommandLineOption::HiddenFromHelp);
    QCommandLineOption autoAnswer(
        QStringLiteral("auto-answer"),
        QStringLiteral("Answer message boxes and dialogs with their default button."));
    autoAnswer.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(simulate);
    parser.addOption(port);
    parser.addOption(instanceName);
    parser.addOption(quitAfterFirstPaint);
    parser.addOption(autoAnswer);

    if (!parser.parse(arguments)) {
        if (output != nullptr)
            *output = parser.errorText() + QStringLiteral("\n");
        return ParseResult::ExitFailure;
    }
    if (parser.isSet(help)) {
        if (output != nullptr)
            *output = parser.helpText();
        return ParseResult::ExitSuccess;
    }
    if (parser.isSet(version)) {
        if (output != nullptr)
            *output = QString::fromStdString(VersionLine("KivaloVk"));
        return ParseResult::ExitSuccess;
    }
    if (!parser.positionalArguments().isEmpty()) {
        if (output != nullptr)
            *output = QStringLiteral("Unexpected argument: %1\n")
                          .arg(parser.positionalArguments().first());
        return ParseResult::ExitFailure;
    }
    OptionsValue.Simulate = parser.isSet(simulate);
    OptionsValue.PortPaths = parser.values(port);
    if (OptionsValue.PortPaths.contains(QString())) {
        if (output != nullptr)
            *output = QStringLiteral("--port needs a device path\n");
        return ParseResult::ExitFailure;
    }
    OptionsValue.InstanceName = parser.value(instanceName);
    OptionsValue.QuitAfterFirstPaint = parser.isSet(quitAfterFirstPaint);
    OptionsValue.AutoAnswer = parser.isSet(autoAnswer);
    return ParseResult::Run;
}

bool CKivaloVkApp::InitInstance(const QStringList& arguments) {
    QString output;
    const ParseResult parsed = ParseCommandLine(arguments, &output);
    if (parsed != ParseResult::Run) {
        std::fputs(output.toLocal8Bit().constData(),
                   parsed == ParseResult::ExitSuccess ? stdout : stderr);
        ExitCodeValue = parsed == ParseResult::ExitSuccess ? 0 : 2;
        return false;
    }

    // Single instance: a second start brings the first one's window to the
    // front and ends without a window.
    const QString program = arguments.isEmpty() ? QStringLiteral("KivaloVk") : arguments.first();
    Guard = std::make_unique<SingleInstance>(OptionsValue.InstanceName.isEmpty()
                                                 ? SingleInstance::DefaultName(program)
                                                 : OptionsValue.InstanceName);
    const SingleInstance::Outcome outcome = Guard->Acquire();
    if (outcome != SingleInstance::Outcome::First) {
        qCInfo(lcKivaloApp) << "another instance runs; it was"
                            << (outcome == SingleInstance::Outcome::Activated
                                    ? "asked to come to the front"
                                    : "not reachable");
        ExitCodeValue = 0;
        return false;
    }
    connect(Guard.get(), &SingleInstance::activationRequested, this, &CKivaloVkApp::BringToFront);

    // Controls, OLE and the bar managers have no counterpart here; the
    // fonts the window asks for by their Windows names are mapped to the
    // installed ones.
    InstallFontSubstitutes();
    InstallQtTranslation();
    if (!StartDeviceOptions()) {
        ExitCodeValue = 1;
        return false;
    }
    if (OptionsValue.AutoAnswer) {
        OwnPrompter = std::make_unique<AutoAnswerPrompter>();
        qApp->installEventFilter(new DialogAutoAnswer(this));
    } else {
        OwnPrompter = std::make_unique<QtPrompter>();
    }

    // The document with its new-document step, the main frame with its
    // bars, the view and its first update.
    if (!CreateDocumentFrameAndView()) {
        ExitCodeValue = 1;
        return false;
    }

    // A logout, a shutdown or kill ends the program in order.
    Signals = std::make_unique<SignalCloser>([this](int signo) { CloseBySignal(signo); });
    if (!Signals->Install())
        qCWarning(lcKivaloApp) << "signals end the program at once:" << strerror(errno);

    // Show the main window and paint it at once.
    Frame->show();
    Frame->repaint();
    return true;
}

bool CKivaloVkApp::StartDeviceOptions() {
    std::string error;
    if (OptionsValue.Simulate && !Demo) {
        auto demo = std::make_unique<DemoDevice>();
        if (!demo->Start(&error)) {
            std::fprintf(stderr, "KivaloVk: the simulated device did not start: %s\n",
                         error.c_str());
            return false;
        }
        qCInfo(lcKivaloApp) << "demo mode: simulated device on"
                            << QString::fromStdString(demo->PortPath());
        Demo = std::move(demo);
    }
    for (const QString& path : OptionsValue.PortPaths) {
        if (!AddCommandLinePort(path.toStdString(), &error)) {
            std::fprintf(stderr, "KivaloVk: --port: %s\n", error.c_str());
            return false;
        }
    }
    return true;
}

bool CKivaloVkApp::CreateDocumentFrameAndView() {
    Doc = std::make_unique<CKivaloVkDoc>(Prompter());
    if (!Doc->OnNewDocument())
        return false;

    Frame = std::make_unique<CMainFrame>(*Doc);
    if (Frame->OnCreate() != 0)
        return false;
    if (auto* qtPrompter = dynamic_cast<QtPrompter*>(OwnPrompter.get()))
        qtPrompter->SetParent(Frame.get());
    Frame->SetAppCommandHandler([this](uint32_t command) {
        switch (command) {
        case ID_FILE_NEW:
            OnFileNew();
            break;
        case ID_FILE_OPEN:
            OnFileOpen();
            break;
        case ID_APP_ABOUT:
            OnAppAbout();
            break;
        default:
            break;
        }
    });
    Frame->SetClosedHandler([this] { SavePlacement(); });
    ArchiveCommandsPtr = new ArchiveCommands(*Doc, *Frame, Prompter(), Frame.get());
    Frame->SetArchiveCommandHandler(
        [this](uint32_t command) { ArchiveCommandsPtr->OnCommand(command); });

    // The one view. Its first update gives the window its start size, builds the display and
    // then runs the conditions command.
    QWidget* view = nullptr;
    if (ViewFactory) {
        view = ViewFactory(*Doc, Frame.get());
    } else {
        // The view gets the measuring side built here: the link with its event thread and
        // the controller, whose display and message sink the view is.
        auto* mainView =
            new CKivaloVkView(Doc.get(), Frame.get(), CKivaloVkView::Measuring::HandedOver);
        Measuring = std::make_unique<ViewMeasuring>(*Doc, *mainView);
        CMainFrame* frame = Frame.get();
        mainView->StatusPaneSink = [frame](const std::string& text) {
            frame->SetStatusPaneText(text);
        };
        mainView->StartSizeHandler = [frame] { frame->ApplyStartSize(); };
        Doc->SetView(mainView);
        view = mainView;
    }
    // The archive's messages go to the status pane; what waited since the last run goes in.
    SetArchiveStatusFrame(Frame.get());
    RecordPendingResultsAtStart();
    view->setObjectName(QStringLiteral("KivaloVkView"));
    if (view->focusPolicy() == Qt::NoFocus)
        view->setFocusPolicy(Qt::StrongFocus);
    Frame->SetViewWidget(view);
    view->setFocus();

    RestorePlacement();
    if (OptionsValue.QuitAfterFirstPaint)
        WatchFirstPaint();
    RunInitialUpdate();
    return true;
}

void CKivaloVkApp::RunInitialUpdate() {
    if (InitialUpdateHook) {
        InitialUpdateHook();
        return;
    }
    if (CKivaloVkView* view = Doc->GetView()) {
        view->OnInitialUpdate();
        return;
    }
    Frame->ApplyStartSize();
}

int CKivaloVkApp::Run(const QStringList& arguments) {
    if (!InitInstance(arguments))
        return ExitCodeValue;
    if (ClosingBySignal)
        return 0;
    return QApplication::exec();
}

std::unique_ptr<QSettings> CKivaloVkApp::OpenPlacementSettings() {
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QString::fromLatin1(kPlacementOrganisation),
                                       QString::fromLatin1(kPlacementApplication));
}

void CKivaloVkApp::SavePlacement() const {
    if (!Frame)
        return;
    std::unique_ptr<QSettings> settings = OpenPlacementSettings();
    // The frame's own top-left corner (title bar included) of its normal placement.
    QPoint topLeft = Frame->pos();
    if (Frame->isMaximized() || Frame->isMinimized() || Frame->isFullScreen())
        topLeft = Frame->normalGeometry().topLeft() - (Frame->geometry().topLeft() - Frame->pos());
    settings->setValue(QString::fromLatin1(kPositionKey), topLeft);
    settings->setValue(QString::fromLatin1(kStateKey), Frame->saveState());
    settings->sync();
}

void CKivaloVkApp::RestorePlacement() {
    std::unique_ptr<QSettings> settings = OpenPlacementSettings();
    const QVariant position = settings->value(QString::fromLatin1(kPositionKey));
    if (position.isValid()) {
        const QPoint topLeft = position.toPoint();
        // Only a corner that lies on a screen of this session is used.
        if (QGuiApplication::screenAt(topLeft) != nullptr)
            Frame->move(topLeft);
    }
    const QByteArray state = settings->value(QString::fromLatin1(kStateKey)).toByteArray();
    if (!state.isEmpty())
        Frame->restoreState(state);
    Frame->UpdateCommandUi();
}

void CKivaloVkApp::BringToFront() {
    if (!Frame)
        return;
    qCInfo(lcKivaloApp) << "brought to the front by a second start";
    if (Frame->isMinimized())
        Frame->showNormal();
    Frame->show();
    Frame->raise();
    Frame->activateWindow();
}

void CKivaloVkApp::WatchFirstPaint() {
    auto* watcher = new FirstPaintWatcher(Frame.get(), this);
    qApp->installEventFilter(watcher);
}

void CKivaloVkApp::CloseBySignal(int signo) {
    if (ClosingBySignal || !Frame)
        return;
    ClosingBySignal = true;
    qCInfo(lcKivaloApp) << "ending on signal" << signo;
    // Every event loop ends, that of an open dialog or message box included; a box that
    // would still come up returns at once, unanswered (which never discards anything).
    QCoreApplication::exit(0);
    Frame->CloseWithoutQuestions();
}

void CKivaloVkApp::OnAppAbout() {
    CAboutDlg about(Frame.get());
    about.exec();
}

QWidget* CKivaloVkApp::ShowAboutModeless() {
    auto* about = new CAboutDlg(Frame.get());
    about->setAttribute(Qt::WA_DeleteOnClose);
    about->show();
    return about;
}

void CKivaloVkApp::OnFileNew() {
    if (!Doc || !Doc->SaveModified())
        return;
    if (!Doc->OnNewDocument())
        return;
    Frame->UpdateTitle();
    RunInitialUpdate();
}

void CKivaloVkApp::OnFileOpen() {
    if (!Doc || !Doc->SaveModified())
        return;
    QString path;
    if (OpenFileChooser)
        path = OpenFileChooser(Frame.get());
    else
        path = QFileDialog::getOpenFileName(Frame.get(), QString(), QString(),
                                            QStringLiteral("すべてのファイル (*.*)"));
    if (path.isEmpty())
        return;
    // The document reads nothing from the chosen file; its name becomes the
    // title.
    Doc->SetTitle(QFileInfo(path).fileName().toStdString());
    Frame->UpdateTitle();
    RunInitialUpdate();
}

} // namespace kivalo
