#include "document/kivalo_doc.h"

#include <cstdio>

#include "platform/user_folders.h"

namespace kivalo {

namespace {

// "%s%s%s[%d]": a file message from its prefix, the short file name, its suffix
// and the error number.
std::string FileMessage(const char* prefix, const char* suffix, ErrorNumber error) {
    return std::string(prefix) + CKivaloVkDoc::kIniFileName + suffix + "[" + std::to_string(error) +
           "]";
}

constexpr const char* kReadFailedPrefix = "ファイル\r\n(";
constexpr const char* kReadFailedSuffix = ")\r\nの読込みに失敗しました。";
constexpr const char* kOpenReadPrefix = "読込みファイル\r\n(";
constexpr const char* kOpenReadSuffix = ")\r\nがオープンできません。";
constexpr const char* kInitPrefix = "ｉｎｉファイル\r\n(";
constexpr const char* kInitSuffix = ")\r\nが初期化できません。";
constexpr const char* kOpenWritePrefix = "書込みファイル\r\n(";
constexpr const char* kOpenWriteSuffix = ")\r\nがオープンできません。";
constexpr const char* kWriteFailedPrefix = "ファイル\r\n(";
constexpr const char* kWriteFailedSuffix = ")\r\nの書込みに失敗しました。";
constexpr const char* kUnsavedQuestion = "計測結果が保存されていません。終了しますか？";

} // namespace

CKivaloVkDoc::CKivaloVkDoc(IPrompter& prompter) : PrompterRef(prompter) {
    // Input and output failures of the settings file are shown through the same
    // boxes.
    IniFile.SetPrompter(&PrompterRef);
    Results.SetPrompter(&PrompterRef);
}

CKivaloVkDoc::~CKivaloVkDoc() = default;

PromptResult CKivaloVkDoc::Show(const std::string& text, PromptButtons buttons, PromptIcon icon) {
    PromptRequest request;
    request.text = text;
    request.buttons = buttons;
    request.icon = icon;
    return PrompterRef.Prompt(request);
}

std::string CKivaloVkDoc::IniFilePath() const {
    // ".\Kivalo.ini" joined to the data folder with this system's separator.
    return DataFolder + "./Kivalo.ini";
}

uint32_t CKivaloVkDoc::CompleteJumpCount() const {
    return static_cast<uint32_t>(Results.CaptureTimes.size() / 3);
}

bool CKivaloVkDoc::OnNewDocument() {
    SetTitle(kDocumentTitle);

    // The user's application-data folder; when none can be found the data folder
    // hangs from the root, and opening the settings file then fails as on a first
    // start.
    DataFolder = UserAppDataFolder() + "/Varnook/Kivalo/";
    (void)MakeSureDirectoryPathExists(DataFolder);

    ErrorNumber error = 0;
    if (IniFile.Open(IniFilePath(), CTextFileVk::kModeRead, error)) {
        const bool read = IniFile.Read(error);
        IniFile.Close();
        if (!read) {
            Show(FileMessage(kReadFailedPrefix, kReadFailedSuffix, error), PromptButtons::Ok,
                 PromptIcon::Error);
            return false;
        }
    } else {
        Show(FileMessage(kOpenReadPrefix, kOpenReadSuffix, error), PromptButtons::Ok,
             PromptIcon::Error);
        error = 0;
        if (!IniFile.SetDefaults(error)) {
            Show(FileMessage(kInitPrefix, kInitSuffix, error), PromptButtons::Ok,
                 PromptIcon::Error);
            return false;
        }
        // The file itself is created by the next SaveModified.
    }

    ResultsSaved = true;
    LoadSettingsFromIni();
    return true;
}

void CKivaloVkDoc::LoadSettingsFromIni() {
    // Every field from its key, or its key-absent value; at most 12 edge modes and 3 graphs,
    // each graph's scale rule applied; absent display flags stay as they were.
    IniFile.LoadSettings(Settings);
}

void CKivaloVkDoc::StoreSettingsToIni() {
    // Every field into the pair list; one message per refused setter, in setter order. A
    // refused key keeps its old value (or stays absent).
    for (const ErrorNumber error : IniFile.StoreSettings(Settings)) {
        std::string text;
        if (!CKivaloIniIo::GetErrorText(error, text))
            text = "Error No. [" + std::to_string(error) + "]";
        Show("[" + std::to_string(error) + "] - " + text, PromptButtons::Ok, PromptIcon::Error);
    }
}

bool CKivaloVkDoc::SaveModified() {
    if (!ResultsSaved || CompleteJumpCount() >= 1) {
        if (Show(kUnsavedQuestion, PromptButtons::YesNo, PromptIcon::None) != PromptResult::Yes)
            return false; // nothing written, the document stays
    }
    WriteSettingsFile();
    return true;
}

void CKivaloVkDoc::WriteSettingsFile() {
    StoreSettingsToIni();

    ErrorNumber error = 0;
    if (!IniFile.Open(IniFilePath(), CTextFileVk::kModeWrite, error)) {
        Show(FileMessage(kOpenWritePrefix, kOpenWriteSuffix, error), PromptButtons::Ok,
             PromptIcon::Error);
        return;
    }
    if (!IniFile.Write(error)) {
        Show(FileMessage(kWriteFailedPrefix, kWriteFailedSuffix, error), PromptButtons::Ok,
             PromptIcon::Error);
        IniFile.Close(); // a failed write keeps the previous file
        return;
    }
    // The file replaces the previous one only now; a failed replace is a failed
    // write.
    if (!IniFile.Close(error))
        Show(FileMessage(kWriteFailedPrefix, kWriteFailedSuffix, error), PromptButtons::Ok,
             PromptIcon::Error);
}

} // namespace kivalo
