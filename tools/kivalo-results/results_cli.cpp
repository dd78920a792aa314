/*
 * Runs the kivalo-results command line. RunResultsTool picks show, write or export from the first
 * argument and hands the remaining arguments to that command's Run function. show loads one file
 * with LoadResultSet and prints FormatShowTable's text. write collects its options into WriteArgs,
 * builds a ResultSet from them with BuildWriteSet and saves it with SaveResultSet. export reads
 * files in windows of parallel slices and streams each slice's ExportWriter buffer to standard
 * output in file order. Argument errors return kExitUsage before anything is read or written; read
 * and write failures return kExitFailed.
 */
#include "results_cli.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kivalo_version.h"
#include "platform/c_numbers.h"
#include "platform/text_cp932.h"
#include "results_format.h"
#include "results_set.h"

namespace kivalo::results_tool {

namespace {

constexpr const char* kHelp = R"(Usage:
  kivalo-results show FILE
  kivalo-results write -o FILE --weight KG --times T1,T2,T3[,...] [--subject N]
                       [--name NAME] [--trial N] [--box CM] [--start "YY/MM/DD hh:mm:ss"]
  kivalo-results export [--format csv|json] FILE...
  kivalo-results --help
  kivalo-results --version

Commands:
  show     Print a results file as a table: the header, one row per jump with the
           nine values of its data line (capture times, contact and flight time in s,
           contact/flight ratio in %, jump height in cm, DJ index, power in W) and the
           six statistics rows (mean, standard deviation, maximum, its jump, minimum,
           its jump).
  write    Write a results file from capture times, as the save command does.
             -o FILE          the file to write (replaced atomically)
             --weight KG      subject's body weight in kg, greater than 0
             --times LIST     capture times in microseconds of the device clock,
                              three per jump (landing, take-off, re-landing),
                              comma-separated unsigned 32-bit integers
             --subject N      subject number, 1 or more (default 1)
             --name NAME      subject name, UTF-8; must be representable in CP932
                              (default empty)
             --trial N        trial number, 1 or more (default 1)
             --box CM         box height in cm, 0 or more (default 0)
             --start TIME     start of the set as "YY/MM/DD hh:mm:ss"
                              (default: the current local time)
           The file stores times in seconds with three decimals, so it keeps them to
           the millisecond.
  export   Print one record per jump of every FILE, as CSV (RFC 4180, UTF-8, header
           row; the default) or as a JSON array of objects. Fields: file, start_time
           (ISO 8601), subject_number, subject_name, weight_kg, trial, box_height_cm,
           jump, contact_time_s, flight_time_s, contact_flight_ratio (a fraction),
           jump_height_m, dj_index, power_w. A file that cannot be read is reported on
           standard error and skipped.

Options may also be written --option=VALUE.

Exit status: 0 success; 1 a file could not be read or written; 2 bad arguments
(nothing written).
)";

void PrintError(const std::string& message) {
    std::fprintf(stderr, "kivalo-results: %s\n", message.c_str());
}

// Returns kExitUsage so that callers can return its result directly as the exit status.
int UsageError(const std::string& message) {
    PrintError(message);
    std::fputs("Try 'kivalo-results --help'.\n", stderr);
    return kExitUsage;
}

// True only when fwrite took every byte; a short write counts as a failure.
bool WriteAll(std::FILE* stream, std::string_view bytes) {
    return std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
}

// Whole-text decimal integer in [lo, hi].
std::optional<long long> ParseInteger(std::string_view text, long long lo, long long hi) {
    long long value = 0;
    const char* end = text.data() + text.size();
    // from_chars accepts a leading '-' but no '+' or spaces. Requiring ptr to reach the end
    // refuses trailing text; for example, "12a" stops at 'a' and is refused. With lo 1, "0" is
    // refused as out of range.
    const auto r = std::from_chars(text.data(), end, value);
    if (text.empty() || r.ec != std::errc() || r.ptr != end || value < lo || value > hi) {
        return std::nullopt;
    }
    return value;
}

// Options: "--name VALUE" or "--name=VALUE".
struct OptionParser {
    std::vector<std::string_view> Args;
    size_t Pos = 0;
    std::string Error;

    // True once every argument has been taken.
    bool Done() const { return Pos >= Args.size(); }

    // If Args[Pos] is one of `names`, takes its value; returns the matched name.
    std::optional<std::string_view> TakeOption(std::initializer_list<std::string_view> names,
                                               std::string& value) {
        const std::string_view arg = Args[Pos];
        for (std::string_view name : names) {
            if (arg == name) {
                if (Pos + 1 >= Args.size()) {
                    Error = "option " + std::string(name) + " needs a value";
                    return std::nullopt;
                }
                value = std::string(Args[Pos + 1]);
                Pos += 2;
                return name;
            }
            // The "=" form is accepted only for names that begin with "--". For example,
            // "--weight=62.5" yields "62.5" and advances Pos by one, while "-o=x" matches no name.
            if (name.starts_with("--") && arg.size() > name.size() && arg.starts_with(name) &&
                arg[name.size()] == '=') {
                value = std::string(arg.substr(name.size() + 1));
                ++Pos;
                return name;
            }
        }
        return std::nullopt;
    }
};

bool IsHelp(std::string_view a) {
    return a == "--help" || a == "-h";
}

// ---- show ------------------------------------------------------------------------

int RunShow(const std::vector<std::string_view>& args) {
    std::vector<std::string> files;
    bool endOfOptions = false;
    for (std::string_view a : args) {
        if (!endOfOptions && a == "--") {
            endOfOptions = true;
        } else if (!endOfOptions && a.size() > 1 && a[0] == '-') {
            return UsageError("show: unknown option '" + std::string(a) + "'");
        } else {
            files.emplace_back(a);
        }
    }
    // Zero files and two or more files are both refused.
    if (files.size() != 1) {
        return UsageError("show needs exactly one FILE");
    }
    ResultSet set;
    ErrorNumber error = 0;
    if (!LoadResultSet(files[0], set, error)) {
        std::fprintf(stderr, "%s\n", ResultErrorMessage(error).c_str());
        return kExitFailed;
    }
    const std::string table = FormatShowTable(files[0], set);
    // The flush result is checked too, so output that cannot be delivered ends with kExitFailed
    // instead of a silent success.
    if (!WriteAll(stdout, table) || std::fflush(stdout) != 0) {
        PrintError("cannot write to standard output");
        return kExitFailed;
    }
    return kExitOk;
}

// ---- write -----------------------------------------------------------------------

// "YY/MM/DD hh:mm:ss" with the ranges the reader checks.
bool ParseStartTime(std::string_view text, std::array<uint8_t, 6>& out) {
    // The text must be exactly 17 characters: six two-digit fields at offsets 0, 3, 6, 9, 12 and
    // 15, with a separator after each of the first five.
    if (text.size() != 17) {
        return false;
    }
    static constexpr size_t kOffsets[6] = {0, 3, 6, 9, 12, 15};
    static constexpr char kSeparators[5] = {'/', '/', ' ', ':', ':'};
    static constexpr int kLo[6] = {0, 1, 1, 0, 0, 0};
    static constexpr int kHi[6] = {99, 12, 31, 23, 59, 59};
    for (size_t k = 0; k < 6; ++k) {
        const char a = text[kOffsets[k]];
        const char b = text[kOffsets[k] + 1];
        if (a < '0' || a > '9' || b < '0' || b > '9') {
            return false;
        }
        // The last field has no separator after it, because the text ends at offset 16.
        if (k < 5 && text[kOffsets[k] + 2] != kSeparators[k]) {
            return false;
        }
        const int v = (a - '0') * 10 + (b - '0');
        if (v < kLo[k] || v > kHi[k]) {
            return false;
        }
        // `out` is written field by field, so a refused text may leave the earlier fields already
        // set.
        out[k] = static_cast<uint8_t>(v);
    }
    return true;
}

// The year is reduced modulo 100. The second is taken modulo 60, which turns a leap second of 60
// into 0, inside the 0-59 range that ParseStartTime enforces.
std::array<uint8_t, 6> CurrentLocalTime() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return {static_cast<uint8_t>(tm.tm_year % 100), static_cast<uint8_t>(tm.tm_mon + 1),
            static_cast<uint8_t>(tm.tm_mday),       static_cast<uint8_t>(tm.tm_hour),
            static_cast<uint8_t>(tm.tm_min),        static_cast<uint8_t>(tm.tm_sec % 60)};
}

// Items are the text between commas. An empty item, such as the one in "1,,2" or after a trailing
// comma, fails ParseInteger and is refused. The count must be a multiple of three; for example,
// "1,2,3,4" is refused with 4 values. On failure, `times` holds the values parsed so far.
bool ParseTimes(std::string_view text, std::vector<uint32_t>& times, std::string& error) {
    times.clear();
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        const std::string_view item = text.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        const auto v = ParseInteger(item, 0, 4294967295LL);
        if (!v) {
            error = "--times: '" + std::string(item) +
                    "' is not a capture time (an unsigned 32-bit count of microseconds)";
            return false;
        }
        times.push_back(static_cast<uint32_t>(*v));
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    if (times.size() % 3 != 0) {
        error = "--times: " + std::to_string(times.size()) +
                " values given; every jump needs three (landing, take-off, re-landing)";
        return false;
    }
    return true;
}

std::optional<float> ParseWeight(std::string_view text) {
    double v = 0.0;
    const char* end = text.data() + text.size();
    // Fixed format only, so an exponent such as "6e1" stops the parse early and is refused by the
    // end check.
    const auto r = std::from_chars(text.data(), end, v, std::chars_format::fixed);
    if (text.empty() || r.ec != std::errc() || r.ptr != end || !std::isfinite(v)) {
        return std::nullopt;
    }
    // A value that is finite as a double can overflow a float, for example a 400-digit number, and
    // is refused by the isfinite check on `f`.
    const float f = static_cast<float>(v);
    // The file keeps three decimals, and its reader refuses a weight of 0 or below: a
    // weight that would be written as 0.000 could never be read back.
    if (!std::isfinite(f) || CAtof(FormatFixed(static_cast<double>(f), 3)) <= 0.0) {
        return std::nullopt;
    }
    return f;
}

// The values of write's options, as given; unset when the option was not given.
struct WriteArgs {
    std::optional<std::string> Output, Weight, Times, Subject, Name, Trial, Box, Start;
};

// Reads write's options. Returns the exit status when they are not usable.
std::optional<int> ParseWriteArgs(const std::vector<std::string_view>& args, WriteArgs& out) {
    OptionParser p;
    p.Args = args;
    struct Slot {
        std::initializer_list<std::string_view> Names;
        std::optional<std::string>* Value;
    };
    // Every slot is tried in turn against the current argument. The first slot that matches takes
    // the value.
    const Slot slots[] = {
        {{"-o", "--output"}, &out.Output},
        {{"--weight"}, &out.Weight},
        {{"--times"}, &out.Times},
        {{"--subject"}, &out.Subject},
        {{"--name"}, &out.Name},
        {{"--trial"}, &out.Trial},
        {{"--box"}, &out.Box},
        {{"--start"}, &out.Start},
    };
    while (!p.Done()) {
        bool matched = false;
        for (const Slot& s : slots) {
            std::string value;
            if (auto name = p.TakeOption(s.Names, value)) {
                // A repeated option is refused, including "-o" followed by "--output", since both
                // fill Output.
                if (*s.Value) {
                    return UsageError("write: option " + std::string(*name) +
                                      " given more than once");
                }
                *s.Value = std::move(value);
                matched = true;
                break;
            }
            // Error is checked after each slot, so an option missing its value stops parsing at
            // once, before any other slot is tried.
            if (!p.Error.empty()) {
                return UsageError("write: " + p.Error);
            }
        }
        // No slot matched, so the argument is reported. Positional arguments are never accepted by
        // write.
        if (!matched) {
            return UsageError("write: unexpected argument '" + std::string(args[p.Pos]) + "'");
        }
    }
    // "-o=" gives an empty value, which is refused here like a missing -o.
    if (!out.Output || out.Output->empty()) {
        return UsageError("write: -o FILE is required");
    }
    if (!out.Weight) {
        return UsageError("write: --weight KG is required");
    }
    if (!out.Times) {
        return UsageError("write: --times T1,T2,T3[,...] is required");
    }
    return std::nullopt;
}

// A whole-number option of write: its value, or its default when it was not given.
struct NumberArg {
    const std::optional<std::string>& Text;
    const char* Option;
    long long Lo;
    const char* What; // "is not <What>"
    int32_t Default;
    int32_t* Target;
};

// The target receives the default first, so it holds a defined value even when the option was not
// given. The upper bound is INT32_MAX, so "3000000000" is refused.
std::optional<int> TakeNumber(const NumberArg& arg) {
    *arg.Target = arg.Default;
    if (!arg.Text) {
        return std::nullopt;
    }
    auto v = ParseInteger(*arg.Text, arg.Lo, INT32_MAX);
    if (!v) {
        return UsageError("write: " + std::string(arg.Option) + " '" + *arg.Text + "' is not " +
                          arg.What);
    }
    *arg.Target = static_cast<int32_t>(*v);
    return std::nullopt;
}

// The subject name: UTF-8 on the command line, CP932 in the file.
std::optional<int> TakeName(const std::string& text, std::string& cp932Name) {
    if (!IsValidUtf8(text)) {
        return UsageError("write: --name is not valid UTF-8");
    }
    if (text.find_first_of("\r\n") != std::string::npos) {
        return UsageError("write: --name must not contain a line break");
    }
    // Returns nullopt when some character has no CP932 form; `cp932Name` is then left untouched.
    auto cp932 = Utf8ToCp932(text);
    if (!cp932) {
        return UsageError("write: --name '" + text +
                          "' holds characters that CP932 (the file's code page) cannot "
                          "represent");
    }
    cp932Name = std::move(*cp932);
    return std::nullopt;
}

// Builds the set from write's options, checked in the order they are documented.
std::optional<int> BuildWriteSet(const WriteArgs& args, ResultSet& set) {
    // Each check returns at its first failure, so only one error message is printed. The weight is
    // checked before the times.
    if (auto w = ParseWeight(*args.Weight)) {
        set.SubjectWeightKg = *w;
    } else {
        return UsageError("write: --weight '" + *args.Weight +
                          "' is not a weight in kg greater than 0 (e.g. 62.5)");
    }
    std::string error;
    if (!ParseTimes(*args.Times, set.CaptureTimes, error)) {
        return UsageError("write: " + error);
    }
    const NumberArg numbers[] = {
        {args.Subject, "--subject", 1, "a subject number (1 or more)", 1, &set.SubjectNumber},
        {args.Trial, "--trial", 1, "a trial number (1 or more)", 1, &set.TrialNumber},
        {args.Box, "--box", 0, "a box height in cm (0 or more)", 0, &set.BoxHeightCm},
    };
    // The subject, trial and box options are checked in that order; the first bad value ends the
    // build.
    for (const NumberArg& number : numbers) {
        if (auto status = TakeNumber(number)) {
            return status;
        }
    }
    if (args.Name) {
        if (auto status = TakeName(*args.Name, set.SubjectName)) {
            return status;
        }
    }
    // Without --start, the set takes the local time at the moment it is built.
    if (!args.Start) {
        set.StartTime = CurrentLocalTime();
    } else if (!ParseStartTime(*args.Start, set.StartTime)) {
        return UsageError("write: --start '" + *args.Start +
                          "' is not a start time \"YY/MM/DD hh:mm:ss\" (month 1-12, "
                          "day 1-31, hour 0-23, minute and second 0-59)");
    }
    return std::nullopt;
}

// The file is written only after every option has parsed and the set is complete; an argument
// error leaves any existing file untouched.
int RunWrite(const std::vector<std::string_view>& args) {
    WriteArgs options;
    if (auto status = ParseWriteArgs(args, options)) {
        return *status;
    }
    ResultSet set;
    if (auto status = BuildWriteSet(options, set)) {
        return *status;
    }
    ErrorNumber number = 0;
    if (!SaveResultSet(*options.Output, set, number)) {
        PrintError("cannot write " + *options.Output + ": " + ResultErrorMessage(number));
        return kExitFailed;
    }
    return kExitOk;
}

// ---- export ----------------------------------------------------------------------

// Reads export's options and files. Returns the exit status when they are not usable.
std::optional<int> ParseExportArgs(const std::vector<std::string_view>& args, ExportFormat& format,
                                   std::vector<std::string>& files) {
    OptionParser p;
    p.Args = args;
    format = ExportFormat::Csv;
    bool haveFormat = false;
    bool endOfOptions = false;
    while (!p.Done()) {
        // The argument is read before TakeOption runs, so `a` still names it when no option
        // matched.
        const std::string_view a = args[p.Pos];
        if (!endOfOptions) {
            std::string value;
            if (p.TakeOption({"--format", "-f"}, value)) {
                if (haveFormat) {
                    return UsageError("export: option --format given more than once");
                }
                haveFormat = true;
                if (value == "csv") {
                    format = ExportFormat::Csv;
                } else if (value == "json") {
                    format = ExportFormat::Json;
                } else {
                    return UsageError("export: --format must be csv or json, not '" + value + "'");
                }
                continue;
            }
            if (!p.Error.empty()) {
                return UsageError("export: " + p.Error);
            }
            if (a == "--") {
                endOfOptions = true;
                ++p.Pos;
                continue;
            }
            // A lone "-" is taken as a file name rather than an option.
            if (a.size() > 1 && a[0] == '-') {
                return UsageError("export: unknown option '" + std::string(a) + "'");
            }
        }
        files.emplace_back(a);
        ++p.Pos;
    }
    if (files.empty()) {
        return UsageError("export needs at least one FILE");
    }
    return std::nullopt;
}

// The records and error messages of a contiguous run of files, read by one thread.
struct ExportSlice {
    explicit ExportSlice(ExportFormat f) : Writer(f) {}
    ExportWriter Writer;
    std::string Errors;
    bool AllRead = true;
};

void ReadExportSlice(const std::vector<std::string>& files, size_t begin, size_t end,
                     ExportSlice& slice) {
    // Reserves about 2048 bytes of output per file, so the buffer rarely needs to grow during a
    // slice.
    slice.Writer.Buffer().reserve((end - begin) * 2048);
    ResultSetReader reader;
    // `set` is reused across files; a file that fails to load is skipped, so its stale contents
    // are never added.
    ResultSet set;
    for (size_t i = begin; i < end; ++i) {
        ErrorNumber error = 0;
        if (!reader.Load(files[i], set, error)) {
            slice.Errors += files[i] + ": " + ResultErrorMessage(error) + "\n";
            slice.AllRead = false;
            continue;
        }
        slice.Writer.AddSet(files[i], set);
    }
}

// Reads the files [start, stop) in `threads` slices, each thread with a reader of its own.
std::vector<ExportSlice> ReadExportWindow(const std::vector<std::string>& files, size_t start,
                                          size_t stop, size_t threads, ExportFormat format) {
    // `per` is the ceiling of the window size divided by the thread count. For example, in a last
    // window of 6 files with 4 threads, per = (6 + 3) / 4 = 2, so the slices hold 2, 2, 2 and 0
    // files; the last slice starts and stops at `stop`.
    const size_t per = (stop - start + threads - 1) / threads;
    std::vector<ExportSlice> slices;
    slices.reserve(threads);
    for (size_t t = 0; t < threads; ++t) {
        // All slices exist before any thread starts, and reserve stops the vector from
        // reallocating, so the reference each worker holds stays valid.
        slices.emplace_back(format);
    }
    std::vector<std::thread> workers;
    for (size_t t = 1; t < threads; ++t) {
        const size_t b = std::min(stop, start + t * per);
        const size_t e = std::min(stop, b + per);
        workers.emplace_back(ReadExportSlice, std::cref(files), b, e, std::ref(slices[t]));
    }
    // The calling thread reads slice 0 itself while the workers read the others.
    ReadExportSlice(files, start, std::min(stop, start + per), slices[0]);
    for (std::thread& w : workers) {
        w.join();
    }
    return slices;
}

int RunExport(const std::vector<std::string_view>& args) {
    ExportFormat format = ExportFormat::Csv;
    std::vector<std::string> files;
    if (auto status = ParseExportArgs(args, format, files)) {
        return *status;
    }

    // stdout is written in large blocks of our own.
    static char block[1 << 16];
    // setvbuf takes effect only before anything has been written to stdout, which is why it runs
    // here, right after parsing. The buffer is static so that it outlives every write to stdout.
    std::setvbuf(stdout, block, _IOFBF, sizeof block);

    // Files are read in windows; within a window each thread reads a contiguous slice
    // with a reader of its own, and the slices are written out in file order.
    const unsigned hw = std::thread::hardware_concurrency();
    // Fewer than 64 files are read on one thread. Otherwise the thread count follows the hardware,
    // kept between 1 and 4; a hardware count of 0, meaning unknown, becomes 1.
    const size_t threads = files.size() < 64 ? 1 : std::clamp<size_t>(hw, 1, 4);
    // Each window holds 256 files per thread, for example 1024 with 4 threads. This bounds how
    // many records wait in memory before they are written.
    const size_t window = threads * 256;

    ExportWriter writer(format);
    writer.Begin();
    bool allRead = true;
    bool outputOk = true;
    for (size_t start = 0; start < files.size(); start += window) {
        const size_t stop = std::min(files.size(), start + window);
        for (ExportSlice& slice : ReadExportWindow(files, start, stop, threads, format)) {
            // The slice's records go out as they are, after any separator.
            if (writer.JoinBefore(slice.Writer)) {
                // The writer's pending bytes go out before the slice's records, and its buffer is
                // cleared afterwards. After the first failed write, the short-circuit stops any
                // further writes.
                outputOk = outputOk && WriteAll(stdout, writer.Buffer()) &&
                           WriteAll(stdout, slice.Writer.Buffer());
                writer.Buffer().clear();
            }
            if (!slice.Errors.empty()) {
                // Keep the messages next to the records of the files around them.
                std::fflush(stdout);
                std::fputs(slice.Errors.c_str(), stderr);
            }
            allRead = allRead && slice.AllRead;
        }
    }
    writer.End();
    // The closing bytes added by End go out together with anything the writer still holds.
    outputOk = outputOk && WriteAll(stdout, writer.Buffer());
    if (std::fflush(stdout) != 0 || !outputOk) {
        PrintError("cannot write to standard output");
        return kExitFailed;
    }
    // One unreadable file makes the status kExitFailed, even though the records of every other
    // file were exported.
    return allRead ? kExitOk : kExitFailed;
}

} // namespace

int RunResultsTool(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.empty()) {
        return UsageError("missing command (show, write or export)");
    }
    const std::string_view command = args[0];
    std::vector<std::string_view> rest(args.begin() + 1, args.end());
    // A help word anywhere after the command wins, even when it stands where an option value would
    // go; for example, "write --name --help" prints the help.
    if (IsHelp(command) || command == "help" ||
        (!rest.empty() && std::any_of(rest.begin(), rest.end(), IsHelp))) {
        return WriteAll(stdout, kHelp) && std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
    }
    // --version is recognised only as the first argument.
    if (command == "--version") {
        return WriteAll(stdout, VersionLine("kivalo-results")) && std::fflush(stdout) == 0
                   ? kExitOk
                   : kExitFailed;
    }
    if (command == "show") {
        return RunShow(rest);
    }
    if (command == "write") {
        return RunWrite(rest);
    }
    if (command == "export") {
        return RunExport(rest);
    }
    return UsageError("unknown command '" + std::string(command) + "'");
}

} // namespace kivalo::results_tool
