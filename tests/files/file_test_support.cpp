#include "file_test_support.h"

#include <stdlib.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/text_cp932.h"

namespace kivalo::testing_files {

TempDir::TempDir() {
    char tmpl[] = "/tmp/kivalo-files-XXXXXX";
    if (mkdtemp(tmpl) != nullptr)
        dir_ = tmpl;
    EXPECT_FALSE(dir_.empty());
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

size_t TempDir::EntryCount() const {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir_),
                                             std::filesystem::directory_iterator()));
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Put(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Sj(std::string_view utf8) {
    const auto converted = Utf8ToCp932(utf8);
    EXPECT_TRUE(converted.has_value()) << utf8;
    return converted.value_or(std::string());
}

GermanLocale::GermanLocale() {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "de_DE@euro"}) {
        if (std::setlocale(LC_ALL, name) != nullptr)
            return;
    }
    char tmpl[] = "/tmp/kivalo-locale-XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        return;
    dir_ = tmpl;
    const std::string cmd =
        "localedef -i de_DE -f UTF-8 '" + dir_ + "/de_DE.UTF-8' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0)
        return;
    setenv("LOCPATH", dir_.c_str(), 1);
    std::setlocale(LC_ALL, "de_DE.UTF-8");
}

GermanLocale::~GermanLocale() {
    std::setlocale(LC_ALL, "C");
    if (!dir_.empty()) {
        unsetenv("LOCPATH");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

bool GermanLocale::Active() {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.1f", 0.5);
    return std::string(buf) == "0,5";
}

} // namespace kivalo::testing_files
