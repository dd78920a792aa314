// Switches the process to a German locale (decimal comma) while it lives, so tests can
// show that numbers in files and dialogs do not follow the locale. Generates the locale
// in a private folder when none is installed; Active() tells whether it took effect.
#pragma once

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <stdlib.h>

namespace kivalo::test {

class GermanLocale {
public:
    GermanLocale() {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "de_DE@euro"}) {
            if (std::setlocale(LC_ALL, name) != nullptr)
                return;
        }
        char dir[] = "/tmp/kivalo-locale-XXXXXX";
        if (mkdtemp(dir) == nullptr)
            return;
        dir_ = dir;
        const std::string cmd =
            "localedef -i de_DE -f UTF-8 '" + dir_ + "/de_DE.UTF-8' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0)
            return;
        setenv("LOCPATH", dir_.c_str(), 1);
        std::setlocale(LC_ALL, "de_DE.UTF-8");
    }
    ~GermanLocale() {
        std::setlocale(LC_ALL, "C");
        if (!dir_.empty()) {
            unsetenv("LOCPATH");
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }
    GermanLocale(const GermanLocale&) = delete;
    GermanLocale& operator=(const GermanLocale&) = delete;

    static bool Active() {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%.1f", 0.5);
        return std::string(buf) == "0,5";
    }

private:
    std::string dir_;
};

} // namespace kivalo::test
