// The program ended by SIGTERM, SIGHUP or SIGINT while its conditions dialog is open: it
// closes in order without a question, writes its settings file and keeps the set's
// recovery copy.
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "control/recovery_copy.h"
#include "support/app_test_support.h"

namespace kivalo {
namespace {

TEST(SignalClose, EachSignalEndsTheProgramInOrder) {
    const QString program = QStringLiteral(KIVALO_BIN_DIR "/KivaloVk");
    if (!QFileInfo::exists(program))
        GTEST_SKIP() << "KivaloVk is not built";
    for (const int signo : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(signo);
        QTemporaryDir config;
        const std::string data = config.path().toStdString() + "/Varnook/Kivalo/";
        RecoverySet set;
        set.StartTime = {26, 12, 15, 9, 30, 5};
        set.SubjectNumber = 1;
        set.SubjectWeightKg = 60.0f;
        set.TrialNumber = 1;
        set.CaptureTimes = {0, 200000, 700000};
        set.JumpCount = 3;
        set.Open = true;
        const std::string copy = data + "recovery/KivaloVk.csv";
        ASSERT_EQ(WriteRecoveryFile(copy, set), 0);
        const std::string copyBytes = testing::ReadBytes(copy);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("kivalo.app.info=true"));
        QProcess process;
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, {QStringLiteral("--auto-answer"), QStringLiteral("--instance-name"),
                                QStringLiteral("KivaloVkSignalTest-%1-%2")
                                    .arg(QCoreApplication::applicationPid())
                                    .arg(signo)});
        ASSERT_TRUE(process.waitForStarted(5000));
        // Up, with the message about the missing settings file; then the conditions
        // dialog opens after the first paint and waits for the device.
        QByteArray output;
        QTRY_VERIFY_WITH_TIMEOUT((output += process.readAll()).contains("Kivalo.ini"), 10000);
        QTest::qWait(600);
        ::kill(static_cast<pid_t>(process.processId()), signo);
        ASSERT_TRUE(process.waitForFinished(10000)) << output.toStdString();
        output += process.readAll();
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << output.toStdString();
        EXPECT_EQ(process.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains("ending on signal")) << output.toStdString();
        EXPECT_FALSE(output.contains("終了しますか")) << output.toStdString();
        EXPECT_TRUE(testing::FileExists(data + "Kivalo.ini")) << output.toStdString();
        EXPECT_EQ(testing::ReadBytes(copy), copyBytes);
    }
}

} // namespace
} // namespace kivalo
