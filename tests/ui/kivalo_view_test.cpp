#include "ui/kivalo_view.h"

#include <QCoreApplication>
#include <QDir>
#include <QFontInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "control/tallux_measure_link.h"
#include "document/kivalo_doc.h"
#include "platform/text_cp932.h"
#include "ui/view_fonts.h"

namespace kivalo {
namespace {

class RecordingPrompter : public IPrompter {
public:
    PromptResult Prompt(const PromptRequest& request) override {
        Texts.push_back(request.text);
        return PromptResult::Ok;
    }
    std::vector<std::string> Texts;
};

constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr QRgb kGreen = 0xFF00E100;

// Appends one jump with the given contact and flight times (seconds).
void AddJump(CDropJumpResultIo& results, double contact, double flight) {
    const uint32_t base = static_cast<uint32_t>(results.CaptureTimes.size() / 3) * 3000000u;
    const auto takeOff = base + static_cast<uint32_t>(contact * 1e6 + 0.5);
    results.CaptureTimes.push_back(base);
    results.CaptureTimes.push_back(takeOff);
    results.CaptureTimes.push_back(takeOff + static_cast<uint32_t>(flight * 1e6 + 0.5));
}

struct ViewFixture : ::testing::Test {
    RecordingPrompter prompter;
    CKivaloVkDoc doc{prompter};
    std::unique_ptr<CKivaloVkView> view;

    void SetUp() override {
        doc.Settings = NewFileSettings();
        doc.GraphJumpCount = doc.Settings.JumpCount;
        doc.Results.SubjectWeightKg = 60.0f;
        view = std::make_unique<CKivaloVkView>(&doc);
        view->resize(1000, 700);
        view->PrepareDisplay();
    }

    // Auto-scaled ranges from the set, as the controller sets them.
    void ScaleFromStatistics() {
        ErrorNumber error = 0;
        ASSERT_TRUE(doc.Results.CalcStatistics(view->Controller()->SetStatistics(), error));
        const int metric[] = {kFlightTime, kJumpHeight, kPower};
        for (int k = 0; k < 3; ++k) {
            doc.Settings.GraphScaleUpper[k] =
                static_cast<float>(view->SetStatistics()[metric[k]].Maximum);
            doc.Settings.GraphScaleLower[k] =
                static_cast<float>(view->SetStatistics()[metric[k]].Minimum);
        }
    }

    void AddSampleSet(int jumps) {
        for (int i = 0; i < jumps; ++i) {
            AddJump(doc.Results, 0.18 + 0.01 * (i % 5), 0.45 + 0.025 * ((i * 7) % 5));
        }
        ScaleFromStatistics();
        view->RedrawAllJumps(true);
    }
};

TEST_F(ViewFixture, LaysOutTheClientArea) {
    EXPECT_EQ(view->GetStatisticsTop(), 470);
    EXPECT_EQ(view->GetCurrentValueRect(), (LayoutRect{200, 361, 800, 402}));
    EXPECT_EQ(view->GetAllHeightsRect(), (LayoutRect{60, 413, 940, 454}));
    const int tops[] = {30, 135, 240};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(view->Graph(i).GetTop(), tops[i]);
        EXPECT_EQ(view->Graph(i).GetPlotWidth(), 880);
        EXPECT_EQ(view->Graph(i).GetPlotHeight(), 79);
        EXPECT_EQ(view->Graph(i).GetPenIndex(), i + 1);
    }
    EXPECT_EQ(view->BackgroundImage().size(), QSize(1000, 700));
    // The graph frames are on the background surface at their places.
    EXPECT_EQ(view->BackgroundImage().pixel(59, 135 + 50), kGreen);
    // Statistics grid: the table's corner lines are black.
    EXPECT_EQ(view->BackgroundImage().pixel(250, 480), 0xFF000000);
    EXPECT_EQ(view->BackgroundImage().pixel(260, 470), 0xFF000000);
    EXPECT_EQ(view->BackgroundImage().pixel(250 + 7 * 71, 480), 0xFF000000);
    EXPECT_EQ(view->BackgroundImage().pixel(250 + 7 * 71 + 1, 480), kWhite);
    EXPECT_TRUE(prompter.Texts.empty());
}

TEST_F(ViewFixture, ForegroundIsAndedOverTheBackground) {
    doc.Settings.GraphScaleUpper = {1.0f, 1.0f, 1000.0f};
    doc.Settings.GraphScaleLower = {-1.0f, -1.0f, -1000.0f};
    view->RedrawAllJumps(false);
    ASSERT_TRUE(view->ComposeSurfaces());
    const QImage& bg = view->BackgroundImage();
    const QImage& fg = view->ForegroundImage();
    const QImage& out = view->ComposedImage();
    // White foreground keeps the background: the composed picture equals the background
    // wherever the foreground is white, and is never lighter than either.
    int drawn = 0;
    for (int y = 0; y < out.height(); y += 3) {
        for (int x = 0; x < out.width(); x += 3) {
            const QRgb f = fg.pixel(x, y);
            const QRgb b = bg.pixel(x, y);
            ASSERT_EQ(out.pixel(x, y), 0xFF000000 | (f & b)) << x << "," << y;
            if (f != kWhite) {
                ++drawn;
            }
        }
    }
    EXPECT_GT(drawn, 100); // header and panel texts
    // The zero line of graph 1 (green) stays where no text covers it.
    EXPECT_EQ(out.pixel(400, 30 + 21 + 39), kGreen);

    // A jump's line shows over the zero line: a black segment at 0.5 s.
    AddJump(doc.Results, 0.2, 0.5);
    view->DrawJump(1);
    ASSERT_TRUE(view->ComposeSurfaces());
    const int y = 30 + 21 + 2 + 76 - 57;                        // offset trunc(1.5 * 76 / 2) = 57
    EXPECT_EQ(view->ComposedImage().pixel(100, y), 0xFF000000); // first slot: 61 to 148
    EXPECT_EQ(view->ForegroundImage().pixel(100, y), 0xFF000000);

    // The window gets the composed picture.
    QImage window(1000, 700, QImage::Format_RGB32);
    window.fill(Qt::red);
    QPainter p(&window);
    view->OnDraw(p);
    p.end();
    EXPECT_EQ(window, view->ComposedImage());
}

TEST_F(ViewFixture, NothingIsComposedBeforeTheFirstUpdateOrWithoutDocument) {
    CKivaloVkView fresh(&doc);
    EXPECT_TRUE(fresh.NotReady);
    EXPECT_FALSE(fresh.ComposeSurfaces());
    CKivaloVkView orphan(nullptr);
    orphan.resize(300, 200);
    orphan.PrepareDisplay();
    EXPECT_FALSE(orphan.ComposeSurfaces());
    orphan.DrawJump(1); // no document: nothing
    EXPECT_EQ(orphan.GetCurrentJump(), 0u);
}

TEST_F(ViewFixture, PanelTextsBeforeTheFirstJump) {
    EXPECT_EQ(view->CurrentValueText(0), QString::fromUtf8("0 回"));
    EXPECT_EQ(view->CurrentValueText(1), QString::fromUtf8("0.000 秒"));
    EXPECT_EQ(view->CurrentValueText(2), QString::fromUtf8("0.000 cm "));
    for (int row = 2; row < 8; ++row) {
        for (int col = 1; col < 7; ++col) {
            const bool position = row == 5 || row == 7;
            EXPECT_EQ(view->StatisticsText(row, col), position ? "0" : "0.000");
        }
    }
    EXPECT_EQ(CKivaloVkView::StatisticsLabel(0, 3), QString::fromUtf8("接地滞空比"));
    EXPECT_EQ(CKivaloVkView::StatisticsLabel(1, 5), QString());
    EXPECT_EQ(CKivaloVkView::StatisticsLabel(7, 0), QString::fromUtf8("最小値回"));
    // The all-heights panel is empty: nothing drawn inside it.
    ASSERT_TRUE(view->ComposeSurfaces());
    const QImage& fg = view->ForegroundImage();
    for (int y = 414; y < 454; ++y) {
        for (int x = 61; x < 940; ++x) {
            ASSERT_EQ(fg.pixel(x, y), kWhite);
        }
    }
}

TEST_F(ViewFixture, PanelTextsOfASmallSet) {
    AddJump(doc.Results, 0.2, 0.5);
    AddJump(doc.Results, 0.25, 0.5);
    ScaleFromStatistics();
    view->RedrawAllJumps(false);
    // Jump 2 with 0.5 s of flight: 0.5 * 1.22625 * 0.5 m = 30.656 cm.
    EXPECT_EQ(view->GetCurrentJump(), 2u);
    EXPECT_EQ(view->CurrentValueText(0), QString::fromUtf8("2 回"));
    EXPECT_EQ(view->CurrentValueText(1), QString::fromUtf8("0.500 秒"));
    EXPECT_EQ(view->CurrentValueText(2), QString::fromUtf8("30.656 cm "));
    EXPECT_EQ(view->AllHeightsText(2), QString::fromUtf8("30.656 cm"));
    // Contact: mean 0.225, deviation 0.025, max 0.25 at 2, min 0.2 at 1.
    EXPECT_EQ(view->StatisticsText(2, 1), "0.225");
    EXPECT_EQ(view->StatisticsText(3, 1), "0.025");
    EXPECT_EQ(view->StatisticsText(4, 1), "0.250");
    EXPECT_EQ(view->StatisticsText(5, 1), "2");
    EXPECT_EQ(view->StatisticsText(7, 1), "1");
    // Ratio in percent (0.4 and 0.5), its deviation a plain fraction.
    EXPECT_EQ(view->StatisticsText(2, 3), "45.000");
    EXPECT_EQ(view->StatisticsText(3, 3), "0.050");
    EXPECT_EQ(view->StatisticsText(4, 3), "50.000");
    // Height in centimetres, deviation 0 in metres; equal values report the later jump.
    EXPECT_EQ(view->StatisticsText(2, 4), "30.656");
    EXPECT_EQ(view->StatisticsText(3, 4), "0.000");
    EXPECT_EQ(view->StatisticsText(5, 4), "2");
    EXPECT_EQ(view->StatisticsText(7, 4), "2");
    // The header line.
    doc.Settings.SubjectName = *Utf8ToCp932("山田 太郎");
    doc.Settings.SubjectNumber = 12;
    doc.Settings.SubjectWeightKg = 62.5f;
    doc.Settings.TrialNumber = 3;
    doc.Settings.BoxHeightCm = 40;
    EXPECT_EQ(view->HeaderText(),
              QString::fromUtf8("番号：12 山田 太郎 (62.50 kg) 試技番号：3 台の高さ：40 cm"));
}

TEST_F(ViewFixture, GraphLabelsAndUnitsOfTheRangeTypes) {
    // Jump height manual 20..60 cm: labelled in centimetres, plotted in metres.
    doc.Settings.GraphRangeType = {3, 3, 1};
    doc.Settings.GraphRangeUpper = {0.8f, 60.0f, 0.0f};
    doc.Settings.GraphRangeLower = {0.2f, 20.0f, 0.0f};
    doc.Settings.ApplyGraphScaleRules();
    doc.Settings.GraphScaleUpper[2] = 0.5f; // an auto-scaled graph after one jump
    doc.Settings.GraphScaleLower[2] = 0.5f;
    const double flight = 0.534247; // 0.35 m
    AddJump(doc.Results, 0.2, flight);
    view->RedrawAllJumps(false);
    const CJumpGraph& height = view->Graph(1);
    EXPECT_EQ(height.LabelText(GraphLabel::YTop), "60.000 ");
    EXPECT_EQ(height.LabelText(GraphLabel::YBottom), "20.000 ");
    EXPECT_EQ(height.LabelText(GraphLabel::Title), QString::fromUtf8("跳躍高"));
    EXPECT_EQ(view->Graph(0).LabelText(GraphLabel::YTop), "0.800 ");
    EXPECT_EQ(view->Graph(0).LabelText(GraphLabel::XRight), QString());
    // Equal bounds are spread by one; only the last graph has x labels.
    EXPECT_EQ(view->Graph(2).LabelText(GraphLabel::YTop), "1.500 ");
    EXPECT_EQ(view->Graph(2).LabelText(GraphLabel::YBottom), "-0.500 ");
    EXPECT_EQ(view->Graph(2).LabelText(GraphLabel::XRight), QString::fromUtf8("10 (回)"));
    EXPECT_EQ(view->Graph(2).LabelText(GraphLabel::XLeft), "0");
    // 0.35 m against 0.2..0.6 m: offset trunc(0.15 * 76 / 0.4) = 28 from the bottom row.
    EXPECT_EQ(height.Foreground().pixel(100, 21 + 2 + 76 - 28), 0xFFE10000);
    // Grid every 10 cm of 20..60: 20 (the lower bound, v >= L), 30, 40 and 50.
    int gridRows = 0;
    for (int y = 22; y < 100; ++y) {
        gridRows += height.Background().pixel(300, y) == 0xFFE3E3E3;
    }
    EXPECT_EQ(gridRows, 4);

    // Auto-scaled 0.25..0.35 m is labelled 25.000 and 35.000.
    doc.Settings.GraphRangeType[1] = 1;
    doc.Settings.GraphScaleUpper[1] = 0.35f;
    doc.Settings.GraphScaleLower[1] = 0.25f;
    view->RedrawAllJumps(false);
    EXPECT_EQ(height.LabelText(GraphLabel::YTop), "35.000 ");
    EXPECT_EQ(height.LabelText(GraphLabel::YBottom), "25.000 ");
}

TEST_F(ViewFixture, DrawJumpIgnoresNumbersOutsideTheSet) {
    AddJump(doc.Results, 0.2, 0.5);
    doc.Results.CaptureTimes.push_back(9000000); // a landing of an unfinished jump
    view->DrawJump(1);
    EXPECT_EQ(view->GetCurrentJump(), 1u);
    const PlotCursor before = view->Cursor(0);
    view->DrawJump(0);
    view->DrawJump(2);
    EXPECT_EQ(view->GetCurrentJump(), 1u);
    EXPECT_EQ(view->Cursor(0).X, before.X);
    EXPECT_FALSE(view->Cursor(0).First);
    view->ResetPlotCursors();
    EXPECT_TRUE(view->Cursor(0).First);
    EXPECT_EQ(view->Cursor(0).X, 0);
    view->ResetDisplayData();
    EXPECT_EQ(view->GetCurrentJump(), 0u);
    EXPECT_EQ(view->GetJumpHeight(0), 0.0);
}

TEST_F(ViewFixture, JumpsBeyondTheArraysAreNotShownInTheHeightsPanel) {
    doc.Settings.JumpCount = 25; // hand-edited
    doc.GraphJumpCount = 25;
    view->RedrawAllJumps(false);
    AddSampleSet(25);
    EXPECT_EQ(view->GetCurrentJump(), 25u);
    EXPECT_NE(view->GetCurrentFlight(), 0.0);
    EXPECT_EQ(view->AllHeightsText(21), QString());
    EXPECT_FALSE(view->AllHeightsText(20).isEmpty());
    ASSERT_TRUE(view->ComposeSurfaces());
    // Cells 21 to 25 (x from 60 + 880 * 20 / 25 = 764 on) stay empty.
    const QImage& fg = view->ForegroundImage();
    for (int y = 414; y < 454; ++y) {
        for (int x = 765; x < 940; ++x) {
            ASSERT_EQ(fg.pixel(x, y), kWhite) << x << "," << y;
        }
    }
    // A jump count of 0 while the set holds jumps shows no heights and divides by nothing;
    // a huge one draws at most one divider per pixel column, quickly.
    doc.Settings.JumpCount = 0;
    view->RedrawAllJumps(false);
    EXPECT_TRUE(view->ComposeSurfaces());
    doc.Settings.JumpCount = 4294967295u;
    view->RedrawAllJumps(false);
    EXPECT_TRUE(view->ComposeSurfaces());
}

TEST_F(ViewFixture, ResizeWaitsWhileAJumpIsArmedOrUnderWay) {
    AddJump(doc.Results, 0.2, 0.5);
    view->RedrawAllJumps(false);
    for (int state : {1, 2}) {
        view->Controller()->SetMeasureStateForTesting(state);
        view->resize(800, 600);
        view->OnSize();
        EXPECT_EQ(view->BackgroundImage().size(), QSize(1000, 700)) << state;
        EXPECT_EQ(view->GetStatisticsTop(), 470);
    }
    view->Controller()->SetMeasureStateForTesting(3);
    view->OnSize();
    EXPECT_EQ(view->BackgroundImage().size(), QSize(800, 600));
    EXPECT_EQ(view->GetStatisticsTop(), 50 + 360);
    EXPECT_EQ(view->Graph(0).GetPlotWidth(), 680);
    // Every jump is drawn again after the new layout.
    EXPECT_EQ(view->GetCurrentJump(), 1u);
    EXPECT_FALSE(view->Cursor(0).First);
}

TEST_F(ViewFixture, ANewSetPlotsItsFirstJumpFromTheGraphsLeftEdge) {
    // Manual and 0-1 ranges do not widen with the new set's first jump, so no layout puts
    // the plotting positions back: the new set's own step has to. Its first jump then
    // and the next look as in a view that never held the set before.
    for (uint8_t type : {MeasurementSettings::kRangeManual, MeasurementSettings::kRangeZeroToOne}) {
        SCOPED_TRACE(::testing::Message() << "range type " << static_cast<int>(type));
        doc.Settings.GraphRangeType = {type, type, type};
        doc.Settings.GraphRangeUpper = {0.6f, 40.0f, 2000.0f};
        doc.Settings.GraphRangeLower = {0.4f, 20.0f, 1000.0f};
        doc.Settings.ApplyGraphScaleRules();
        doc.Settings.JumpCount = 3;
        doc.GraphJumpCount = 3;
        doc.Results.CaptureTimes.clear();
        for (int i = 0; i < 3; ++i) {
            AddJump(doc.Results, 0.2, 0.45 + 0.05 * i);
        }
        view->RedrawAllJumps(false);
        ASSERT_NE(view->Cursor(0).X, 0);
        // The new set (after a save, or Enter with consent), then its first two jumps.
        view->Controller()->PrepareNewSet(true);
        for (uint32_t jump = 1; jump <= 2; ++jump) {
            AddJump(doc.Results, 0.2, 0.5 + 0.04 * jump);
            view->DrawJump(jump);
        }

        CKivaloVkView fresh(&doc);
        fresh.resize(1000, 700);
        fresh.PrepareDisplay();
        fresh.RedrawAllJumps(false);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(view->Cursor(k).X, fresh.Cursor(k).X) << k;
            EXPECT_EQ(view->Cursor(k).Carry, fresh.Cursor(k).Carry) << k;
            EXPECT_EQ(view->Cursor(k).First, fresh.Cursor(k).First) << k;
            // Clearing blanks the plot's width; the column at its right edge keeps the old
            // set's last point and is left out here.
            const CJumpGraph& graph = view->Graph(k);
            QImage drawn = graph.Foreground();
            QImage expected = fresh.Graph(k).Foreground();
            const int edge = graph.GetPlotLeft() + graph.GetPlotWidth();
            for (QImage* image : {&drawn, &expected}) {
                QPainter(image).fillRect(edge, 0, 1, image->height(), Qt::white);
            }
            EXPECT_EQ(drawn, expected) << k;
        }
    }
    EXPECT_TRUE(prompter.Texts.empty());
}

TEST_F(ViewFixture, ShowsTheStateAndStatisticsOfTheControllerItRuns) {
    // The controller owns the measuring state; the view reads it, from its own controller or
    // from one handed over.
    EXPECT_EQ(view->MeasureState(), kStateLinkClosed);
    EXPECT_EQ(view->StatisticsText(2, 2), QStringLiteral("0.000"));
    EXPECT_TRUE(view->OnUpdateMeasureCommand(kCmdConditionDialog));
    AddJump(doc.Results, 0.2, 0.5);
    TalluxMeasureLink link;
    CMeasurementController handed({doc.Settings, doc.Results, doc.GraphJumpCount, doc.ResultsSaved},
                                  link, *view, doc.Prompter(), *view, nullptr);
    ErrorNumber error = 0;
    ASSERT_TRUE(doc.Results.CalcStatistics(handed.SetStatistics(), error));
    handed.SetMeasureStateForTesting(kStateJumping);
    view->SetController(&handed);
    EXPECT_EQ(view->Controller(), &handed);
    EXPECT_EQ(view->MeasureState(), kStateJumping);
    EXPECT_EQ(view->StatisticsText(2, 2), QStringLiteral("0.500"));
    EXPECT_FALSE(view->OnUpdateMeasureCommand(kCmdConditionDialog));
    view->SetController(nullptr);
    EXPECT_EQ(view->MeasureState(), kStateLinkClosed);
    EXPECT_EQ(view->StatisticsText(2, 2), QStringLiteral("0.000"));
}

TEST_F(ViewFixture, MeasurementKeysAreConsumed) {
    for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_F12, Qt::Key_Space, Qt::Key_F1}) {
        for (bool repeat : {false, true}) {
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(), repeat);
            press.ignore();
            QCoreApplication::sendEvent(view.get(), &press);
            EXPECT_TRUE(press.isAccepted()) << key;
            QKeyEvent shortcut(QEvent::ShortcutOverride, key, Qt::NoModifier);
            shortcut.ignore();
            QCoreApplication::sendEvent(view.get(), &shortcut);
            EXPECT_TRUE(shortcut.isAccepted()) << key;
        }
    }
    QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    other.accept();
    QCoreApplication::sendEvent(view.get(), &other);
    EXPECT_FALSE(other.isAccepted());
}

TEST_F(ViewFixture, EnterAndF12ArmSpaceAndF1RedoAndAHeldKeyActsOnce) {
    // Two complete jumps, the device prepared; the link is closed here, so each arming's
    // writes fail with a message, which is not what is looked at.
    struct Case {
        int Key;
        Qt::KeyboardModifiers Modifiers;
        bool Repeat;
        size_t TimesAfter; // capture times left
        int32_t StateAfter;
        bool Consumed;
    };
    const Case cases[] = {
        {Qt::Key_Return, Qt::NoModifier, false, 6, 1, true}, // arm: the set stays
        {Qt::Key_Enter, Qt::KeypadModifier, false, 6, 1, true},
        {Qt::Key_F12, Qt::NoModifier, false, 6, 1, true},
        {Qt::Key_Space, Qt::NoModifier, false, 3, 1, true}, // redo: jump 2 goes, armed again
        {Qt::Key_F1, Qt::NoModifier, false, 3, 1, true},
        // A held key repeats its key-down: consumed, but nothing more happens.
        {Qt::Key_Return, Qt::NoModifier, true, 6, 3, true},
        {Qt::Key_F12, Qt::NoModifier, true, 6, 3, true},
        {Qt::Key_Space, Qt::NoModifier, true, 6, 3, true},
        {Qt::Key_F1, Qt::NoModifier, true, 6, 3, true},
        // With Alt the keys belong to the menus.
        {Qt::Key_Return, Qt::AltModifier, false, 6, 3, false},
        {Qt::Key_Space, Qt::AltModifier, false, 6, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "key " << c.Key << " repeat " << c.Repeat);
        doc.Results.CaptureTimes.clear();
        AddJump(doc.Results, 0.2, 0.5);
        AddJump(doc.Results, 0.2, 0.5);
        doc.ResultsSaved = true;
        view->Controller()->SetMeasureStateForTesting(3);
        prompter.Texts.clear();
        QKeyEvent press(QEvent::KeyPress, c.Key, c.Modifiers, QString(), c.Repeat);
        press.ignore();
        QCoreApplication::sendEvent(view.get(), &press);
        EXPECT_EQ(press.isAccepted(), c.Consumed);
        EXPECT_EQ(doc.Results.CaptureTimes.size(), c.TimesAfter);
        EXPECT_EQ(view->MeasureState(), c.StateAfter);
        for (const std::string& text : prompter.Texts) {
            EXPECT_EQ(text.find("上書き"), std::string::npos) << "no overwrite question";
        }
    }
    // Enter on a finished, unsaved set asks first (the fake answers OK, not Yes: nothing
    // changes); Space does not ask.
    doc.ResultsSaved = false;
    view->Controller()->SetMeasureStateForTesting(3);
    prompter.Texts.clear();
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(view.get(), &enter);
    ASSERT_EQ(prompter.Texts.size(), 1u);
    EXPECT_EQ(prompter.Texts[0], kTextOverwriteQuestion);
    EXPECT_EQ(view->MeasureState(), 3);
    EXPECT_EQ(doc.Results.CaptureTimes.size(), 6u);
}

TEST_F(ViewFixture, FirstShowPreparesTheDisplayAndPaintsTheComposedPicture) {
    CKivaloVkView shown(&doc);
    int startSizeCalls = 0;
    shown.StartSizeHandler = [&] { ++startSizeCalls; };
    shown.resize(640, 480);
    EXPECT_TRUE(shown.NotReady);
    shown.show();
    EXPECT_FALSE(shown.NotReady);
    EXPECT_EQ(startSizeCalls, 1);
    EXPECT_EQ(shown.BackgroundImage().size(), QSize(640, 480));
    // A second show does not run the first update again.
    shown.hide();
    shown.show();
    EXPECT_EQ(startSizeCalls, 1);
    const QImage painted = shown.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(painted, shown.ComposedImage());
    std::string status;
    shown.StatusPaneSink = [&](const std::string& text) { status = text; };
    shown.SetStatusPaneText("Reply[3], User[1], Capture[1], Time[1000]");
    EXPECT_EQ(status, "Reply[3], User[1], Capture[1], Time[1000]");
}

// A jump that widens graph ranges redraws only the widened graphs; the picture must be
// the one the whole redraw gives. Two views over one document go through the same set, jump
// by jump: one redraws everything after each widening (rebuild, cursors reset, every jump
// drawn), the other redraws what the widening changed. After every jump both hold the same
// pixels, cursors and panel values.
struct WideningStep {
    enum Kind { Jump, Redo, NewSet, Resize } What = Jump;
    double Contact = 0.2;
    double Flight = 0.5;
};

struct WideningCase {
    const char* Name;
    std::array<uint8_t, 3> RangeTypes;
    std::array<bool, 3> Enabled;
    bool ShowStatistics;
    int32_t StatisticsFontPt;
    uint32_t JumpCount;
    std::vector<WideningStep> Steps;
    int MinGraphRedraws; // widenings the quick way must have handled at least
};

void PrintTo(const WideningCase& c, std::ostream* os) {
    *os << c.Name;
}

class WideningRedraw : public ::testing::TestWithParam<WideningCase> {};

TEST_P(WideningRedraw, GivesThePixelsOfTheWholeRedraw) {
    const WideningCase& c = GetParam();
    RecordingPrompter prompter;
    CKivaloVkDoc doc{prompter};
    doc.Settings = NewFileSettings();
    doc.Settings.GraphRangeType = c.RangeTypes;
    doc.Settings.GraphEnabled = c.Enabled;
    doc.Settings.GraphRangeUpper = {0.6f, 40.0f, 2000.0f};
    doc.Settings.GraphRangeLower = {0.4f, 20.0f, 1000.0f};
    doc.Settings.ApplyGraphScaleRules();
    doc.Settings.ShowStatistics = c.ShowStatistics;
    doc.Settings.StatisticsFontPt = c.StatisticsFontPt;
    doc.Settings.JumpCount = c.JumpCount;
    doc.GraphJumpCount = c.JumpCount;
    doc.Results.SubjectWeightKg = 60.0f;
    CKivaloVkView whole(&doc);
    CKivaloVkView quick(&doc);
    for (CKivaloVkView* v : {&whole, &quick}) {
        v->resize(1000, 700);
        v->PrepareDisplay();
        v->RedrawAllJumps(false);
    }
    const int metric[] = {kFlightTime, kJumpHeight, kPower};
    int graphRedraws = 0;
    int step = 0;
    for (const WideningStep& s : c.Steps) {
        ++step;
        auto& times = doc.Results.CaptureTimes;
        if (s.What == WideningStep::Redo) {
            times.resize(times.size() - 3);
            continue;
        }
        if (s.What == WideningStep::NewSet) {
            times.clear();
            doc.GraphJumpCount = doc.Settings.JumpCount;
            for (CKivaloVkView* v : {&whole, &quick}) {
                v->Controller()->SetStatistics() = {};
                v->ResetDisplayData();
                for (int k = 1; k <= 3; ++k) {
                    if (doc.Settings.GraphEnabled[k - 1]) {
                        v->ClearGraph(k);
                    }
                }
                v->ResetPlotCursors();
            }
            continue;
        }
        if (s.What == WideningStep::Resize) {
            // A size change while the jump is under way waits; the next widening lays out
            // for the new size.
            for (CKivaloVkView* v : {&whole, &quick}) {
                v->Controller()->SetMeasureStateForTesting(2);
                v->resize(900, 640);
            }
            continue;
        }
        AddJump(doc.Results, s.Contact, s.Flight);
        const uint32_t jumps = static_cast<uint32_t>(times.size() / 3);
        ErrorNumber error = 0;
        ASSERT_TRUE(doc.Results.CalcStatistics(whole.Controller()->SetStatistics(), error));
        quick.Controller()->SetStatistics() = whole.SetStatistics();
        // The controller's widening of the auto-scaled ranges.
        bool changed = false;
        if (jumps > doc.GraphJumpCount) {
            doc.GraphJumpCount = jumps;
            changed = true;
        }
        for (int k = 0; k < 3; ++k) {
            if (doc.Settings.GraphRangeType[k] != MeasurementSettings::kRangeAuto) {
                continue;
            }
            const auto max = static_cast<float>(whole.SetStatistics()[metric[k]].Maximum);
            const auto min = static_cast<float>(whole.SetStatistics()[metric[k]].Minimum);
            float& upper = doc.Settings.GraphScaleUpper[k];
            float& lower = doc.Settings.GraphScaleLower[k];
            if (max == min) {
                upper = max;
                lower = min;
                changed = true;
            } else {
                changed |= max > upper || lower > min;
                upper = std::max(upper, max);
                lower = std::min(lower, min);
            }
        }
        const uint64_t layouts = quick.LayoutRuns();
        if (changed) {
            whole.RedrawAllJumps(false);
            quick.RedrawForNewRanges(jumps);
            graphRedraws += quick.LayoutRuns() == layouts ? 1 : 0;
        } else {
            whole.DrawJump(jumps);
            quick.DrawJump(jumps);
        }
        SCOPED_TRACE(testing::Message() << c.Name << ", step " << step);
        ASSERT_TRUE(whole.ComposeSurfaces());
        ASSERT_TRUE(quick.ComposeSurfaces());
        ASSERT_EQ(quick.BackgroundImage(), whole.BackgroundImage());
        ASSERT_EQ(quick.ComposedImage(), whole.ComposedImage());
        for (int k = 0; k < 3; ++k) {
            ASSERT_EQ(quick.Graph(k).Foreground(), whole.Graph(k).Foreground()) << k;
            ASSERT_EQ(quick.Graph(k).Background(), whole.Graph(k).Background()) << k;
        }
        for (int k = 0; k < CKivaloVkView::kGraphObjects; ++k) {
            EXPECT_EQ(quick.Cursor(k).X, whole.Cursor(k).X) << k;
            EXPECT_EQ(quick.Cursor(k).Carry, whole.Cursor(k).Carry) << k;
            EXPECT_EQ(quick.Cursor(k).First, whole.Cursor(k).First) << k;
        }
        EXPECT_EQ(quick.GetCurrentJump(), whole.GetCurrentJump());
        for (int m = 0; m < CKivaloVkView::kJumpSlots; ++m) {
            EXPECT_EQ(quick.GetJumpHeight(m), whole.GetJumpHeight(m)) << m;
        }
    }
    EXPECT_GE(graphRedraws, c.MinGraphRedraws);
    EXPECT_TRUE(prompter.Texts.empty());
}

using W = WideningStep;
const WideningCase kWideningCases[] = {
    // Every jump a little longer: all three ranges widen with each jump.
    {"all graphs widen",
     {1, 1, 1},
     {true, true, true},
     true,
     10,
     10,
     {{W::Jump, 0.2, 0.50},
      {W::Jump, 0.2, 0.51},
      {W::Jump, 0.21, 0.52},
      {W::Jump, 0.2, 0.53},
      {W::Jump, 0.19, 0.54}},
     4},
    // Flight time alone is auto-scaled; the others keep their segments and take the new one.
    {"one graph widens",
     {1, 3, 3},
     {true, true, true},
     true,
     10,
     10,
     {{W::Jump, 0.2, 0.50},
      {W::Jump, 0.2, 0.45},
      {W::Jump, 0.2, 0.48},
      {W::Jump, 0.2, 0.55},
      {W::Jump, 0.2, 0.40}},
     3},
    // Power widens, flight stays inside its range; statistics hidden (taller graphs and
    // panels), graph 2 off.
    {"two of three graphs, no statistics",
     {3, 1, 1},
     {true, false, true},
     false,
     10,
     8,
     {{W::Jump, 0.2, 0.50}, {W::Jump, 0.25, 0.45}, {W::Jump, 0.15, 0.55}, {W::Jump, 0.3, 0.52}},
     2},
    // A redo leaves the removed jump's segment on screen; the next widening must still end
    // as the whole redraw does.
    {"redo before a widening",
     {1, 3, 1},
     {true, true, true},
     true,
     10,
     10,
     {{W::Jump, 0.2, 0.50},
      {W::Jump, 0.2, 0.45},
      {W::Redo},
      {W::Jump, 0.2, 0.47},
      {W::Jump, 0.2, 0.60},
      {W::Jump, 0.2, 0.30}},
     2},
    // A new set clears the plots without resetting the cursors; its first jump sets every
    // auto range exactly.
    {"first jump of the next set",
     {1, 1, 3},
     {true, true, true},
     true,
     10,
     3,
     {{W::Jump, 0.2, 0.50},
      {W::Jump, 0.2, 0.55},
      {W::Jump, 0.2, 0.45},
      {W::NewSet},
      {W::Jump, 0.2, 0.52},
      {W::Jump, 0.2, 0.58}},
     2},
    // More jumps than planned: the x axis changes, so everything is redrawn.
    {"more jumps than planned",
     {1, 1, 1},
     {true, true, true},
     true,
     10,
     2,
     {{W::Jump, 0.2, 0.50}, {W::Jump, 0.2, 0.55}, {W::Jump, 0.2, 0.60}, {W::Jump, 0.2, 0.65}},
     1},
    // A size change during a jump: the next widening lays everything out for the new size.
    {"resized while jumping",
     {1, 1, 1},
     {true, true, true},
     true,
     10,
     10,
     {{W::Jump, 0.2, 0.50}, {W::Jump, 0.2, 0.55}, {W::Resize}, {W::Jump, 0.2, 0.60}},
     1},
};

INSTANTIATE_TEST_SUITE_P(Cases, WideningRedraw, ::testing::ValuesIn(kWideningCases));

TEST(ViewFonts, CellHeightIsTheSettingInPixels) {
    const QString face = FaceFromSettings(kDefaultFontNameCp932);
    EXPECT_EQ(face, QString::fromUtf8("ＭＳ Ｐゴシック"));
    for (int size : {4, 10, 11, 25, 40}) {
        const QFontMetrics m(MakePixelFont(face, size));
        EXPECT_EQ(m.ascent() + m.descent(), size) << size;
        EXPECT_TRUE(m.inFont(QChar(0x8DF3))) << size; // 跳
    }
    // The Windows face is drawn with the installed proportional gothic.
    EXPECT_EQ(QFontInfo(MakePixelFont(face, 25)).family(), QStringLiteral("IPAPGothic"));
    // A negative size is the character height: the em in pixels.
    EXPECT_EQ(MakePixelFont(face, -18).pixelSize(), 18);
    EXPECT_EQ(MakePixelFont(face, 0).pixelSize() > 0, true);
    EXPECT_LE(MakePixelFont(face, 1000000).pixelSize(), kMaxFontPixels);
}

TEST_F(ViewFixture, RendersASampleSetToPng) {
    doc.Settings.SubjectName = *Utf8ToCp932("山田 太郎");
    doc.Settings.SubjectNumber = 7;
    doc.Settings.SubjectWeightKg = 62.3f;
    doc.Settings.TrialNumber = 2;
    doc.Settings.BoxHeightCm = 30;
    view->resize(1024, 768);
    view->OnSize();
    AddSampleSet(10);
    ASSERT_TRUE(view->ComposeSurfaces());
    const QString dir = QDir(QStringLiteral(KIVALO_BIN_DIR)).filePath(QStringLiteral("ui-render"));
    QDir().mkpath(dir);
    const QString path = QDir(dir).filePath(QStringLiteral("kivalo_view_sample.png"));
    ASSERT_TRUE(view->ComposedImage().save(path));
    std::printf("rendered sample view: %s\n", path.toUtf8().constData());
    EXPECT_EQ(view->AllHeightsText(10).isEmpty(), false);
    EXPECT_EQ(view->GetCurrentJump(), 10u);
}

} // namespace
} // namespace kivalo
