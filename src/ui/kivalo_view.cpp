#include "ui/kivalo_view.h"

#include <algorithm>

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>

#include "control/measure_commands.h"
#include "document/kivalo_doc.h"
#include "platform/prompter.h"
#include "ui/view_fonts.h"
#include "ui/view_measuring.h"

namespace kivalo {

namespace {

constexpr QRgb kWhite = qRgb(255, 255, 255);

// Queued device message: kDeviceReadyMessage or kDeviceFailureMessage posted from the event thread.
const QEvent::Type kDeviceMessageEvent =
    static_cast<QEvent::Type>(QEvent::registerEventType(QEvent::User + 33));

class DeviceMessageEvent : public QEvent {
public:
    explicit DeviceMessageEvent(uint32_t message) : QEvent(kDeviceMessageEvent), Message(message) {}
    uint32_t Message;
};

} // namespace

CKivaloVkView::CKivaloVkView(CKivaloVkDoc* doc, QWidget* parent, Measuring measuring)
    : QWidget(parent), Document(doc) {
    setObjectName(QStringLiteral("KivaloVkView"));
    // Every paint covers the whole client area from the compose surface: no erase.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::ArrowCursor);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    ResetDisplayData();
    if (Document != nullptr && measuring == Measuring::BuildOwn) {
        OwnMeasuring = std::make_unique<ViewMeasuring>(*Document, *this);
    }
}

CKivaloVkView::~CKivaloVkView() {
    ShutdownLink();
    ActiveController = nullptr;
    OwnMeasuring.reset();
}

LayoutRect CKivaloVkView::ClientRect() const {
    return LayoutRect{0, 0, width(), height()};
}

uint32_t CKivaloVkView::CompleteJumps() const {
    return Document ? static_cast<uint32_t>(Document->Results.CaptureTimes.size() / 3) : 0;
}

QString CKivaloVkView::FontFace() const {
    return Document ? FaceFromSettings(Document->Settings.FontName)
                    : QString::fromUtf8(kGraphLabelFace);
}

void CKivaloVkView::ShowMessage(const char* text) {
    if (Document == nullptr) {
        return;
    }
    PromptRequest request;
    request.text = text;
    request.buttons = PromptButtons::Ok;
    Document->Prompter().Prompt(request);
}

// ---- first update, size and paint ----

void CKivaloVkView::OnInitialUpdate() {
    InitialUpdateDone = true;
    if (Document != nullptr) {
        BeginInitialSet();
    }
    if (StartSizeHandler) {
        StartSizeHandler();
    }
    PrepareDisplay();
    // The conditions dialog is modal: run it once the window has been painted, not
    // inside the show. Should no paint come (a window never exposed), it runs anyway.
    ConditionDialogPending = true;
    update();
    QTimer::singleShot(200, this, [this] { RunPendingConditionDialog(); });
}

void CKivaloVkView::PrepareDisplay() {
    if (ForegroundSurface.isNull()) {
        CreateSurfaces();
        LayoutView();
        PaintBackground();
    }
    NotReady = false;
}

void CKivaloVkView::CreateSurfaces() {
    const int w = std::max(1, width());
    const int h = std::max(1, height());
    BackgroundSurface = QImage(w, h, QImage::Format_RGB32);
    ForegroundSurface = QImage(w, h, QImage::Format_RGB32);
    ComposeSurface = QImage(w, h, QImage::Format_RGB32);
    BackgroundSurface.fill(kWhite);
    ForegroundSurface.fill(kWhite);
    ComposeSurface.fill(kWhite);
    BackgroundSerial = 0; // blank: nothing laid out is painted on it
}

void CKivaloVkView::OnSize() {
    if (Document == nullptr || NotReady || MeasureState() == kStateArmed ||
        MeasureState() == kStateJumping) {
        // While a jump is armed or under way the surfaces keep their size until the next
        // size change outside those states.
        return;
    }
    CreateSurfaces();
    LayoutView();
    PaintBackground();
    ResetPlotCursors();
    const uint32_t n = CompleteJumps();
    for (uint32_t m = 1; m <= n; ++m) {
        DrawJump(m);
    }
    Invalidate(false);
}

bool CKivaloVkView::ComposeSurfaces() {
    if (Document == nullptr || NotReady || ComposeSurface.isNull()) {
        return false;
    }
    ForegroundSurface.fill(kWhite);
    {
        QPainter fg(&ForegroundSurface);
        for (int k = 0; k < MeasurementSettings::kMaxGraphs; ++k) {
            if (GraphLaidOut[k]) {
                Graphs[k].DrawForeground(fg);
            }
        }
        DrawHeader(fg);
        DrawPanels(fg);
    }
    // The background copied onto the compose surface and the foreground ANDed over it, in
    // one pass: compose = background & foreground.
    AndSurfaces(BackgroundSurface, ForegroundSurface, ComposeSurface);
    return true;
}

void CKivaloVkView::OnDraw(QPainter& window) {
    if (!ComposeSurfaces()) {
        return;
    }
    window.setCompositionMode(QPainter::CompositionMode_Source);
    window.drawImage(0, 0, ComposeSurface);
}

void CKivaloVkView::RunPendingConditionDialog() {
    if (ConditionDialogPending) {
        ConditionDialogPending = false;
        OnConditionDialog();
        // A set a crash or a power cut left in the recovery copy is offered once the link
        // is open, so that it can be measured on.
        if (ActiveController != nullptr) {
            ActiveController->OfferRecoveryCopy();
        }
    }
}

void CKivaloVkView::paintEvent(QPaintEvent*) {
    if (ConditionDialogPending) {
        QTimer::singleShot(0, this, [this] { RunPendingConditionDialog(); });
    }
    QPainter window(this);
    if (Document == nullptr || NotReady || ComposeSurface.isNull()) {
        window.fillRect(rect(), Qt::white);
        return;
    }
    OnDraw(window);
    // Surfaces kept smaller during a jump leave the rest of the window white.
    if (ComposeSurface.width() < width()) {
        window.fillRect(ComposeSurface.width(), 0, width() - ComposeSurface.width(), height(),
                        Qt::white);
    }
    if (ComposeSurface.height() < height()) {
        window.fillRect(0, ComposeSurface.height(), width(), height() - ComposeSurface.height(),
                        Qt::white);
    }
}

void CKivaloVkView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    OnSize();
}

void CKivaloVkView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!InitialUpdateDone) {
        OnInitialUpdate();
    }
}

// ---- keys and device messages ----

bool CKivaloVkView::RouteMeasureKey(int qtKey) {
    switch (qtKey) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_F12:
        OnMeasureCommand(kCmdNextMeasure);
        return true;
    case Qt::Key_Space:
    case Qt::Key_F1:
        OnMeasureCommand(kCmdRedo);
        return true;
    default:
        return false;
    }
}

bool CKivaloVkView::IsMeasureKeyEvent(const QKeyEvent* e) {
    if (e->modifiers() & Qt::AltModifier) {
        return false;
    }
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_F12:
    case Qt::Key_Space:
    case Qt::Key_F1:
        return true;
    default:
        return false;
    }
}

bool CKivaloVkView::HandleMeasureKeyEvent(const QKeyEvent* event) {
    if (!IsMeasureKeyEvent(event)) {
        return false;
    }
    if (!event->isAutoRepeat()) {
        RouteMeasureKey(event->key());
    }
    return true;
}

void CKivaloVkView::keyPressEvent(QKeyEvent* event) {
    if (HandleMeasureKeyEvent(event)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool CKivaloVkView::event(QEvent* e) {
    if (e->type() == QEvent::ShortcutOverride) {
        // The measurement keys reach the view before any shortcut or help key.
        if (IsMeasureKeyEvent(static_cast<QKeyEvent*>(e))) {
            e->accept();
            return true;
        }
    } else if (e->type() == kDeviceMessageEvent) {
        const uint32_t message = static_cast<DeviceMessageEvent*>(e)->Message;
        if (message == kDeviceReadyMessage) {
            OnDeviceReady();
        } else if (message == kDeviceFailureMessage) {
            OnDeviceFailure();
        }
        return true;
    }
    return QWidget::event(e);
}

void CKivaloVkView::PostDeviceMessage(uint32_t message) {
    // postEvent is thread-safe and does not block; the event is delivered on the thread
    // that owns the view.
    QCoreApplication::postEvent(this, new DeviceMessageEvent(message));
}

} // namespace kivalo
