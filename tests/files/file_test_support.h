// Shared helpers of the file tests: a private temporary folder, whole-file reads and
// writes, a recording prompter and trace sink, and CP932 labels from UTF-8 literals.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "errors/error_number.h"
#include "platform/prompter.h"
#include "support/german_locale.h"

namespace kivalo::testing_files {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string Path(std::string_view name) const { return dir_ + "/" + std::string(name); }
    const std::string& dir() const { return dir_; }
    // Number of entries in the folder (to see that no temporary file was left).
    size_t EntryCount() const;

private:
    std::string dir_;
};

std::string Slurp(const std::string& path);
void Put(const std::string& path, std::string_view bytes);
// CP932 bytes of a UTF-8 literal (fails the test when it cannot be converted).
std::string Sj(std::string_view utf8);

using kivalo::test::GermanLocale;

class RecordingPrompter : public IPrompter {
public:
    PromptResult Prompt(const PromptRequest& request) override {
        requests.push_back(request);
        return PromptResult::Ok;
    }
    std::vector<PromptRequest> requests;
};

class RecordingSink : public TraceSink {
public:
    void WriteTraceLine(std::string_view line) override { lines.emplace_back(line); }
    std::vector<std::string> lines;
};

} // namespace kivalo::testing_files
