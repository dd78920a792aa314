// The lab server setting: asking for the server's URI, checking and saving it, and testing
// the connection off the user-interface thread with a time-out.

#include <QInputDialog>
#include <algorithm>
#include <memory>
#include <optional>

#include "app/archive_commands.h"
#include "app/archive_worker.h"
#include "app/main_frame.h"
#include "archive/archive.h"

namespace kivalo {

namespace {

// Ok is set only when the server's set count is zero or more, so a negative count from SetCount
// counts as failure.
struct ServerAnswer {
    bool Ok = false;
    int64_t Sets = 0;
    std::string Error;
};

// Why the URI cannot name the lab server, or nothing when it can (an empty URI turns the
// server off).
std::optional<QString> ServerUriProblem(const std::string& uri) {
    // An empty URI is accepted because it switches the server off.
    if (uri.empty())
        return std::nullopt;
    ArchiveError error;
    ArchiveBackend backend{};
    std::string target;
    // The URI must both parse and name the Postgres backend.
    if (!ParseArchiveConnection(uri, backend, target, error) || backend != ArchiveBackend::Postgres)
        return QStringLiteral("ラボサーバーは postgresql:// で始まる URI で指定してください。");
    if (UriHasPassword(uri))
        return QStringLiteral("URI にパスワードを含めないでください。パスワードは libpq の"
                              "パスワードファイル (~/.pgpass, 0600) か PGPASSWORD で渡します。");
    return std::nullopt;
}

// Runs on the worker thread. A new server gets every set of this station at the next save
// or start, so a change marks every local set unpushed; then the server is opened and its
// sets counted.
ServerAnswer TestServer(const std::string& uri, const std::string& local, bool changed,
                        int timeoutMs) {
    // The local sets are marked unpushed before connecting, so they are sent at the next save or
    // start even when this test fails.
    ServerAnswer answer;
    ArchiveError error;
    if (changed) {
        if (std::unique_ptr<Archive> archive = Archive::Open(local, error))
            archive->MarkAllUnpushed(error);
    }
    ArchiveOpenOptions options;
    // The time-out is turned into whole seconds, with at least one: 8000 ms gives 8, 2500 ms gives
    // 2, and 500 ms gives 1.
    options.ConnectTimeoutSeconds = std::max(1, timeoutMs / 1000);
    std::unique_ptr<Archive> server = Archive::Open(uri, error, options);
    if (server == nullptr) {
        answer.Error = error.Message;
        return answer;
    }
    answer.Sets = server->SetCount(error);
    answer.Ok = answer.Sets >= 0;
    if (!answer.Ok)
        answer.Error = error.Message;
    return answer;
}

QString ServerTestText(const std::string& uri, const ServerAnswer& answer) {
    // Only the redacted form of the URI is shown to the user.
    const QString redacted = QString::fromStdString(RedactConnection(uri));
    return answer.Ok ? QStringLiteral("ラボサーバー %1 に接続できました（記録 %2 セット）。")
                           .arg(redacted)
                           .arg(answer.Sets)
                     : QStringLiteral("ラボサーバー %1 に接続できません。\n%2\n"
                                      "設定は保存しました。記録はこの端末に残り、次の保存"
                                      "または起動時に送ります。")
                           .arg(redacted, QString::fromStdString(answer.Error));
}

} // namespace

std::optional<QString> ArchiveCommands::AskServerUri(const QString& current) {
    // A replacement asker's answer is used as it is; OnServerSetting trims it afterwards.
    if (ServerAsker)
        return ServerAsker(current);
    bool ok = false;
    const QString text = QInputDialog::getText(
        &Frame, QStringLiteral("ラボサーバーの設定"),
        QStringLiteral("ラボサーバーの URI（postgresql://ユーザー@ホスト/データベース）。\n"
                       "空にするとサーバーを使いません。パスワードは ~/.pgpass に書いてください。"),
        QLineEdit::Normal, current, &ok);
    // Cancelling gives nothing, which is distinct from an empty text, since an empty text switches
    // the server off.
    if (!ok)
        return std::nullopt;
    return text.trimmed();
}

void ArchiveCommands::OnServerSetting() {
    const std::optional<QString> answer = AskServerUri(QString::fromStdString(ServerUri()));
    if (!answer)
        return;
    // Trimmed again so that an answer from ServerAsker is trimmed too.
    const std::string uri = answer->trimmed().toStdString();
    if (const std::optional<QString> problem = ServerUriProblem(uri)) {
        ShowSummary(*problem, true);
        emit serverTested(false, QString());
        return;
    }
    ArchiveError error;
    ArchiveConfig config;
    LoadArchiveConfig(Folder, config, error);
    const bool changed = config.ServerUri != uri;
    config.ServerUri = uri;
    // The load's error is cleared so that only the save's outcome is reported below; the config
    // keeps whatever the load filled in.
    error.Clear();
    if (!SaveArchiveConfig(Folder, config, error)) {
        ShowSummary(QString::fromUtf8(archive_text::kArchiveError)
                        .arg(QString::fromStdString(error.Message)),
                    true);
        emit serverTested(false, QString());
        return;
    }
    // With the server switched off, the setting is saved and no connection is tried.
    if (uri.empty()) {
        ShowSummary(QStringLiteral("ラボサーバーを使いません。記録はこの端末だけに残ります。"),
                    false);
        emit serverTested(true, QString());
        return;
    }
    TestServerInBackground(uri, changed);
}

void ArchiveCommands::TestServerInBackground(const std::string& uri, bool changed) {
    const std::string local = LocalArchive();
    const int timeoutMs = ServerTimeoutMs;
    // The run's time-out is the connect time-out plus 2 s, for example 8000 ms gives 10000 ms, so
    // the connect normally fails by itself first. If the handler does fire, the late answer is
    // dropped.
    Worker->Run<ServerAnswer>(
        [uri, local, changed, timeoutMs] { return TestServer(uri, local, changed, timeoutMs); },
        [this, uri](ServerAnswer answer) {
            const QString text = ServerTestText(uri, answer);
            ShowSummary(text, !answer.Ok);
            emit serverTested(answer.Ok, text);
        },
        timeoutMs + 2000,
        [this, uri, timeoutMs] {
            // The seconds use up to three significant digits: 8000 ms shows "8" and 2500 ms shows
            // "2.5".
            const QString text =
                QStringLiteral("ラボサーバー %1 に接続できません。\n%2\n設定は保存しました。")
                    .arg(QString::fromStdString(RedactConnection(uri)),
                         QString::fromUtf8(archive_text::kTimedOut)
                             .arg(timeoutMs / 1000.0, 0, 'g', 3));
            ShowSummary(text, true);
            emit serverTested(false, text);
        });
}

} // namespace kivalo
