// Reads any bytes as a results file, as the load command does, then computes the set's
// statistics and formats every data line.
#include <array>
#include <cstdint>
#include <string>

#include "files/drop_jump_result_io.h"
#include "fuzz_temp_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static kivalo::fuzzing::FuzzTempFile file("fuzz_results_reader");
    if (!file.Put(data, size))
        return 0;
    kivalo::CDropJumpResultIo results;
    kivalo::ErrorNumber error = 0;
    if (!results.Open(file.path(), true, error))
        return 0;
    const bool ok = results.ReadHeader(error) && results.Read(error);
    results.kivalo::CTextFileVk::Close();
    if (!ok)
        return 0;
    std::array<kivalo::MetricStats, kivalo::kMetricCount> stats;
    (void)results.CalcStatistics(stats, error);
    std::string line;
    const uint32_t jumps = results.JumpCount();
    for (uint32_t n = 1; n <= jumps && n <= 1000; ++n)
        (void)results.GetDataLine(n, line, error);
    std::string text;
    (void)kivalo::CDropJumpResultIo::GetErrorText(error, text);
    return 0;
}
