// The results commands' file dialogs driven as an operator drives them: a name typed without a
// point stands for the ".csv" file the command really uses (the open dialog takes it, the save
// dialog asks before that file is replaced); the dialogs open in the folder last used for
// results, kept across starts; standard buttons and the dialogs speak Japanese.
#include "app/results_commands.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <deque>
#include <functional>
#include <gtest/gtest.h>

#include "app/kivalo_app.h"
#include "control/results_transfer.h"
#include "support/app_test_support.h"

namespace kivalo {
namespace {

using testing::PrivateConfigFolder;
using testing::ReadBytes;
using testing::WriteBytes;

// What the operator does next in the dialog that is up.
struct Step {
    enum Kind { Type, Answer, Cancel } What;
    QString Text;                                               // Type: the name typed
    QMessageBox::StandardButton Button = QMessageBox::NoButton; // Answer: the button pressed
};

// Runs AskResultsPath while the steps are played against the modal dialogs it opens. Keeps
// the question boxes' texts and the folder each file dialog opened in.
struct DialogDriver {
    std::deque<Step> Steps;
    QStringList Questions;
    QStringList OpenedIn;
    bool Stuck = false;

    std::optional<std::string> Run(ResultsDialogKind kind) {
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [this] { Poll(); });
        timer.start(30);
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [this] {
            Stuck = true;
            if (QWidget* modal = QApplication::activeModalWidget())
                static_cast<QDialog*>(modal)->reject();
        });
        guard.start(20000);
        return AskResultsPath(nullptr, kind);
    }

    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || modal->property("kivaloTestSeen").toBool())
            return;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            modal->setProperty("kivaloTestSeen", true);
            Questions.push_back(box->text());
            const Step step = Next();
            QAbstractButton* button = box->button(step.Button);
            if (step.What != Step::Answer || button == nullptr) {
                box->reject();
                return;
            }
            button->click();
            return;
        }
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (dialog == nullptr)
            return;
        if (OpenedIn.isEmpty())
            OpenedIn.push_back(dialog->directory().absolutePath());
        const Step step = Next();
        if (step.What != Step::Type) {
            dialog->reject();
            return;
        }
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (edit == nullptr) {
            dialog->reject();
            return;
        }
        edit->setFocus();
        edit->setText(step.Text);
        // Enter in the name field accepts, as the operator's key would. Sent after this poll
        // has returned: a question box it opens is answered by a later poll.
        dialog->setProperty("kivaloTestSeen", true);
        QTimer::singleShot(0, edit, [edit, dialog] {
            QTest::keyClick(edit, Qt::Key_Return);
            dialog->setProperty("kivaloTestSeen", false);
        });
    }

    Step Next() {
        if (Steps.empty())
            return Step{Step::Cancel, {}};
        Step step = Steps.front();
        Steps.pop_front();
        return step;
    }
};

class ResultsDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Folder.isValid());
        InstallQtTranslation();
        RememberResultsFolder(Path("any").toStdString());
    }

    QString Path(const QString& name) const { return Folder.path() + QLatin1Char('/') + name; }

    PrivateConfigFolder Config;
    QTemporaryDir Folder;
};

Step Type(const char* name) {
    return Step{Step::Type, QString::fromUtf8(name)};
}
Step Answer(QMessageBox::StandardButton button) {
    return Step{Step::Answer, {}, button};
}

TEST_F(ResultsDialogTest, SaveAsksAboutTheFileItWillReallyWrite) {
    struct Case {
        const char* Name;
        bool CsvExists;          // "ex.csv" is there before the dialog
        std::vector<Step> Steps; // after the dialog opened
        bool Chosen;             // the dialog ends with a path
        int Questions;           // replace questions asked
    };
    const Case cases[] = {
        {"typed name, its .csv exists, No: back in the dialog, then cancelled",
         true,
         {Type("ex"), Answer(QMessageBox::No), {Step::Cancel, {}}},
         false,
         1},
        {"typed name, its .csv exists, Yes", true, {Type("ex"), Answer(QMessageBox::Yes)}, true, 1},
        {"typed name, no .csv yet: no question", false, {Type("ex")}, true, 0},
        {"full name of an existing file: the dialog's own question",
         true,
         {Type("ex.csv"), Answer(QMessageBox::Yes)},
         true,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        QFile::remove(Path("ex.csv"));
        if (c.CsvExists)
            WriteBytes(Path("ex.csv").toStdString(), "old");
        DialogDriver driver;
        driver.Steps.assign(c.Steps.begin(), c.Steps.end());
        const std::optional<std::string> chosen = driver.Run(ResultsDialogKind::Save);
        EXPECT_FALSE(driver.Stuck);
        ASSERT_EQ(chosen.has_value(), c.Chosen);
        ASSERT_EQ(driver.Questions.size(), c.Questions);
        for (const QString& question : driver.Questions) {
            EXPECT_TRUE(question.contains(QStringLiteral("ex.csv"))) << question.toStdString();
            EXPECT_FALSE(question.contains(QStringLiteral("already exists")))
                << "the question speaks the program's language: " << question.toStdString();
        }
        if (chosen) {
            EXPECT_EQ(ApplyResultsPathRule(*chosen), Path("ex.csv").toStdString());
        }
        if (c.CsvExists) {
            EXPECT_EQ(ReadBytes(Path("ex.csv").toStdString()), "old");
        }
    }
}

TEST_F(ResultsDialogTest, OpenTakesANameWithoutAPointForItsCsvFile) {
    WriteBytes(Path("ex.csv").toStdString(), "data");
    DialogDriver driver;
    driver.Steps = {Type("ex")};
    const std::optional<std::string> chosen = driver.Run(ResultsDialogKind::Load);
    EXPECT_FALSE(driver.Stuck);
    ASSERT_TRUE(chosen.has_value()) << "a name without a point is not refused as not found";
    EXPECT_EQ(ApplyResultsPathRule(*chosen), Path("ex.csv").toStdString());
    EXPECT_TRUE(driver.Questions.isEmpty());

    // A name with a point is the file itself: a missing one is refused by the dialog.
    DialogDriver missing;
    missing.Steps = {Type("gone.csv"), Answer(QMessageBox::Ok), {Step::Cancel, {}}};
    EXPECT_FALSE(missing.Run(ResultsDialogKind::Load).has_value());
    EXPECT_EQ(missing.Questions.size(), 1);
}

TEST_F(ResultsDialogTest, DialogsOpenInTheFolderLastUsedForResultsAcrossStarts) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", home.path().toLocal8Bit());
    const QString documents = home.path() + QStringLiteral("/Documents");

    // Nothing remembered (a first start): the documents folder, or the home folder without one.
    CKivaloVkApp::OpenPlacementSettings()->clear();
    EXPECT_EQ(ResultsFolder(), QDir::homePath());
    ASSERT_TRUE(QDir().mkpath(documents));
    EXPECT_EQ(ResultsFolder(), documents);
    DialogDriver first;
    EXPECT_FALSE(first.Run(ResultsDialogKind::Save).has_value());
    EXPECT_EQ(first.OpenedIn, QStringList{documents});

    // A save into another folder: both dialogs open there next, also after a restart (the
    // folder is kept in the placement file).
    const QString other = Path("trials/day2");
    ASSERT_TRUE(QDir().mkpath(other));
    DialogDriver save;
    save.Steps = {Type((other + QStringLiteral("/set1")).toUtf8().constData())};
    ASSERT_TRUE(save.Run(ResultsDialogKind::Save).has_value());
    for (ResultsDialogKind kind : {ResultsDialogKind::Load, ResultsDialogKind::Save}) {
        DialogDriver next;
        EXPECT_FALSE(next.Run(kind).has_value());
        EXPECT_EQ(next.OpenedIn, QStringList{other});
    }
    EXPECT_EQ(CKivaloVkApp::OpenPlacementSettings()->value(QStringLiteral("Results/Folder")),
              QVariant(other));

    // A path chosen without the dialog counts too; a folder that is gone is not used.
    const ResultsPathChooser chooser = [&](ResultsDialogKind) {
        return std::optional<std::string>(Path("x").toStdString());
    };
    ASSERT_TRUE(AskResultsPath(nullptr, ResultsDialogKind::Load, chooser).has_value());
    EXPECT_EQ(ResultsFolder(), Folder.path());
    RememberResultsFolder((Path("removed") + QStringLiteral("/set")).toStdString());
    EXPECT_EQ(ResultsFolder(), documents);

    qputenv("HOME", savedHome);
}

TEST(QtTranslation, StandardButtonsAndFileDialogsSpeakJapanese) {
    ASSERT_TRUE(InstallQtTranslation()) << "qt6-translations-l10n (qtbase_ja.qm) is installed";
    // ("OK" is "OK" in Japanese too.)
    QDialogButtonBox buttons(QDialogButtonBox::Yes | QDialogButtonBox::No |
                             QDialogButtonBox::Cancel);
    const std::pair<QDialogButtonBox::StandardButton, const char*> english[] = {
        {QDialogButtonBox::Yes, "&Yes"},
        {QDialogButtonBox::No, "&No"},
        {QDialogButtonBox::Cancel, "Cancel"},
    };
    for (const auto& [button, text] : english) {
        const QString shown = buttons.button(button)->text();
        EXPECT_NE(shown, QString::fromLatin1(text));
        EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](QChar c) {
            return c.unicode() >= 0x3000;
        })) << shown.toStdString();
    }
    EXPECT_TRUE(buttons.button(QDialogButtonBox::Yes)->text().contains(QStringLiteral("はい")));
    EXPECT_TRUE(
        buttons.button(QDialogButtonBox::Cancel)->text().contains(QStringLiteral("キャンセル")));
    // The file dialog's own texts.
    EXPECT_NE(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("Look in:"));
}

} // namespace
} // namespace kivalo
