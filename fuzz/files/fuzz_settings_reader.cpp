// Reads any bytes as a settings file, as the document does at start-up, takes the
// settings record out of it and puts it back, as the document does at the end.
#include <cstdint>
#include <string>

#include "files/kivalo_ini_io.h"
#include "fuzz_temp_file.h"
#include "measure/measurement_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static kivalo::fuzzing::FuzzTempFile file("fuzz_settings_reader");
    if (!file.Put(data, size))
        return 0;
    kivalo::CKivaloIniIo ini;
    kivalo::ErrorNumber error = 0;
    if (!ini.Open(file.path(), 1, error))
        return 0;
    const bool ok = ini.Read(error);
    ini.Close();
    if (!ok)
        return 0;
    kivalo::MeasurementSettings settings;
    ini.LoadSettings(settings);
    (void)ini.StoreSettings(settings);
    uint8_t mode = 0;
    for (unsigned i = 0; i <= 13; ++i)
        (void)ini.GetEdgeMode(static_cast<uint8_t>(i), mode);
    return 0;
}
