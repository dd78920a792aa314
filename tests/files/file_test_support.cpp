/*
 * Implements the shared test helpers. These are a temporary folder made by mkdtemp and removed
 * with its contents on destruction, binary whole-file reads and writes, and UTF-8 to CP932
 * conversion for the labels.
 */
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
    // mkdtemp fills in the XXXXXX of tmpl. On failure dir_ stays empty and the EXPECT below fails
    // the test.
    if (mkdtemp(tmpl) != nullptr)
        dir_ = tmpl;
    EXPECT_FALSE(dir_.empty());
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload reports failure instead of throwing from the destructor.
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
    // A string that cannot be converted yields an empty result after failing the test.
    return converted.value_or(std::string());
}

} // namespace kivalo::testing_files
