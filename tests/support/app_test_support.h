// Helpers of the application tests: a private configuration folder per test, file bytes.
#pragma once

#include <QByteArray>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace kivalo::testing {

// Points XDG_CONFIG_HOME and the placement settings at a fresh temporary folder for the life
// of the object.
class PrivateConfigFolder {
public:
    PrivateConfigFolder() {
        Previous = qgetenv("XDG_CONFIG_HOME");
        HadPrevious = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", Dir.path().toLocal8Bit());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, Dir.path());
    }
    ~PrivateConfigFolder() {
        if (HadPrevious)
            qputenv("XDG_CONFIG_HOME", Previous);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }
    std::string Path() const { return Dir.path().toStdString(); }
    std::string DataFolder() const { return Path() + "/Varnook/Kivalo/"; }
    std::string IniPath() const { return DataFolder() + "Kivalo.ini"; }

private:
    QTemporaryDir Dir;
    QByteArray Previous;
    bool HadPrevious = false;
};

inline bool FileExists(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return in.good();
}

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

} // namespace kivalo::testing
