// One instance per user: in-process guards, and two real starts of the program.
#include "app/single_instance.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace kivalo {
namespace {

// The name joins the test name, `what` and the process id, so other tests and concurrent runs
// never share a guard. For example, test "GuardIsFreeAgainOnceTheFirstHasEnded" with "again" in
// process 4321 gives "KivaloVkTest-GuardIsFreeAgainOnceTheFirstHasEnded-again-4321".
QString UniqueName(const char* what) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return QStringLiteral("KivaloVkTest-%1-%2-%3")
        .arg(QString::fromLatin1(info->name()), QString::fromLatin1(what))
        .arg(QCoreApplication::applicationPid());
}

TEST(SingleInstance, SecondGuardAsksTheFirstToComeToTheFront) {
    SingleInstance first(UniqueName("guard"));
    ASSERT_EQ(first.Acquire(), SingleInstance::Outcome::First);
    // The spy is attached before the second guard exists, so the request cannot be missed.
    QSignalSpy activations(&first, &SingleInstance::activationRequested);

    SingleInstance second(UniqueName("guard"));
    EXPECT_EQ(second.Acquire(), SingleInstance::Outcome::Activated);
    // wait returns false when the signal came before it was called; the count check accepts that
    // case.
    EXPECT_TRUE(activations.wait(2000) || activations.count() > 0);
    EXPECT_EQ(activations.count(), 1);
}

TEST(SingleInstance, GuardIsFreeAgainOnceTheFirstHasEnded) {
    {
        SingleInstance first(UniqueName("again"));
        ASSERT_EQ(first.Acquire(), SingleInstance::Outcome::First);
    }
    SingleInstance next(UniqueName("again"));
    EXPECT_EQ(next.Acquire(), SingleInstance::Outcome::First);
}

TEST(SingleInstance, DefaultNameIsTheProgramNameAndTheUser) {
    const QString name = SingleInstance::DefaultName(QStringLiteral("/usr/bin/KivaloVk"));
    // Only the prefix is fixed here; the part after the hyphen depends on the user running the
    // test.
    EXPECT_TRUE(name.startsWith(QStringLiteral("KivaloVk-"))) << name.toStdString();
}

// Two starts of the program itself: the second ends at once, without a window, and the first
// is asked to come to the front.
TEST(SingleInstance, SecondStartOfTheProgramEndsAndRaisesTheFirst) {
    const QString program = QStringLiteral(KIVALO_BIN_DIR "/KivaloVk");
    if (!QFileInfo::exists(program))
        GTEST_SKIP() << "KivaloVk is not built";
    QTemporaryDir config;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A fresh config folder has no Kivalo.ini, so every start prints the message about it. That
    // message is what the waits below look for.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Turning on the kivalo.app info category makes the program print the messages that these
    // checks read.
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("kivalo.app.info=true"));
    const QStringList arguments = {QStringLiteral("--auto-answer"),
                                   QStringLiteral("--instance-name"), UniqueName("process")};

    QProcess first;
    first.setProcessEnvironment(env);
    first.setProcessChannelMode(QProcess::MergedChannels);
    first.start(program, arguments);
    ASSERT_TRUE(first.waitForStarted(5000));
    // Wait until the first one has its window (the start-up message about the missing
    // settings file comes before it).
    QByteArray firstOutput;
    // readAll returns only bytes not read before, so the output is accumulated across polls.
    QTRY_VERIFY_WITH_TIMEOUT((firstOutput += first.readAll()).contains("Kivalo.ini"), 10000);

    QProcess second;
    second.setProcessEnvironment(env);
    second.setProcessChannelMode(QProcess::MergedChannels);
    // The second start gets the same arguments, and so the same instance name, as the first.
    second.start(program, arguments);
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    const QByteArray secondOutput = second.readAll();
    EXPECT_FALSE(secondOutput.contains("Kivalo.ini"))
        << "the second start never reached the document";
    EXPECT_TRUE(secondOutput.contains("asked to come to the front")) << secondOutput.toStdString();

    QTRY_VERIFY_WITH_TIMEOUT((firstOutput += first.readAll()).contains("brought to the front"),
                             5000);
    EXPECT_EQ(first.state(), QProcess::Running);
    // The first instance does not end by itself, so it is killed once the checks are done.
    first.kill();
    first.waitForFinished(5000);
}

} // namespace
} // namespace kivalo
