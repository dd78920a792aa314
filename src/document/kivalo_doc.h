// The one document: owner of the settings, the settings file, the current set's results
// and the flag that tells whether those results still need saving.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "files/drop_jump_result_io.h"
#include "files/kivalo_ini_io.h"
#include "measure/measurement_settings.h"
#include "platform/prompter.h"

namespace kivalo {

class CKivaloVkView;

// Which results file a results command asks for.
enum class ResultsDialogKind { Load, Save };

// The path chosen for a results command, or nullopt when none was (the dialog cancelled).
using ResultsPathChooser = std::function<std::optional<std::string>(ResultsDialogKind)>;

class CKivaloVkDoc {
public:
    // Name of the settings file inside the data folder, as composed into the path and as
    // every message names it.
    static constexpr const char* kIniFileName = ".\\Kivalo.ini";
    // Title the document gives the main window.
    static constexpr const char* kDocumentTitle = "Kivalo";

    // `prompter` shows every message box of the document; it must outlive the document.
    explicit CKivaloVkDoc(IPrompter& prompter);
    virtual ~CKivaloVkDoc();
    CKivaloVkDoc(const CKivaloVkDoc&) = delete;
    CKivaloVkDoc& operator=(const CKivaloVkDoc&) = delete;

    // New-document step: finds or creates the data folder, reads the settings file (or takes
    // the values of a new file when it cannot be opened) and sets the title. False gives up
    // the new document (at start-up the program ends).
    virtual bool OnNewDocument();
    // Closing step: asks before unsaved results are lost, then writes every setting to the
    // settings file. False keeps the document (the operator answered No).
    virtual bool SaveModified();
    // The writing half of the closing step, without the question: every setting into the
    // settings file (also when the program is ended by a signal).
    void WriteSettingsFile();

    // Results commands: load a results file (32772), save the current set (32774) and the
    // enabled state of the save command (true = enabled, exactly while ResultsSaved is false).
    void OnLoadResults();
    void OnSaveResults();
    bool OnUpdateSaveResults() const;
    // Chooses the path of the load and save commands instead of the file dialog (null: the
    // dialog); whoever builds the document passes it in (tests, automation).
    ResultsPathChooser ChooseResultsPath;

    // Path of the settings file: DataFolder followed by kIniFileName on this system's
    // separator, i.e. "<data folder>/./Kivalo.ini".
    std::string IniFilePath() const;

    const std::string& GetTitle() const { return Title; }
    void SetTitle(const std::string& title) { Title = title; }

    IPrompter& Prompter() const { return PrompterRef; }
    // The one view, set by the main frame when it creates the view (null before that).
    CKivaloVkView* GetView() const { return View; }
    void SetView(CKivaloVkView* view) { View = view; }

    // Number of complete jumps in the results record (capture times divided by 3).
    uint32_t CompleteJumpCount() const;

    // ---- fields, public to the view and the results commands ----
    std::string DataFolder;       // the data folder, always ending in a separator
    CKivaloIniIo IniFile;         // reads and writes the settings file
    CDropJumpResultIo Results;    // the current set: subject header fields and capture times
    uint32_t GraphJumpCount = 0;  // jumps the line graphs are laid out for
    bool ResultsSaved = false;    // true while the current results need no saving
    MeasurementSettings Settings; // every setting

private:
    // Takes every setting out of the settings file's pair list.
    void LoadSettingsFromIni();
    // Puts every setting into the pair list, showing one message per refused setter.
    void StoreSettingsToIni();
    PromptResult Show(const std::string& text, PromptButtons buttons, PromptIcon icon);

    IPrompter& PrompterRef;
    CKivaloVkView* View = nullptr;
    std::string Title;
};

} // namespace kivalo
