// Code page 932 conversion through the C library's iconv ("CP932", the Windows table).
#include "platform/text_cp932.h"

#include <iconv.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>

#include "platform/prompter.h"

namespace kivalo {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD

constexpr const char* kCp932 = "CP932";
std::atomic<const char*> g_cp932Name{kCp932};

// One conversion descriptor per call: iconv_t is not safe to share between threads, and
// opening one is cheap once the tables are loaded.
class Converter {
public:
    Converter(const char* to, const char* from) : Descriptor(iconv_open(to, from)) {}
    ~Converter() {
        if (ok())
            iconv_close(Descriptor);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return Descriptor != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return Descriptor; }

private:
    iconv_t Descriptor;
};

// Converts as much as it can; returns the number of input bytes consumed and the errno
// that stopped it (0 when all input was converted).
int ConvertRun(iconv_t cd, std::string_view& in, std::string& out) {
    char buffer[4096];
    while (true) {
        char* inPtr = const_cast<char*>(in.data());
        size_t inLeft = in.size();
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        const size_t rc = iconv(cd, in.empty() ? nullptr : &inPtr, &inLeft, &outPtr, &outLeft);
        const int err = rc == static_cast<size_t>(-1) ? errno : 0;
        out.append(buffer, static_cast<size_t>(outPtr - buffer));
        in.remove_prefix(in.size() - inLeft);
        if (err == E2BIG)
            continue;
        if (err != 0)
            return err;
        if (in.empty())
            return 0;
    }
}

// The look-alikes that Linux input methods produce, replaced by the characters that
// code page 932 holds (see the header).
std::string FoldLookAlikes(std::string_view utf8) {
    struct Fold {
        std::string_view from, to;
    };
    static constexpr Fold kFolds[] = {
        {"\xE3\x80\x9C", "\xEF\xBD\x9E"}, // U+301C -> U+FF5E
        {"\xE2\x88\x92", "\xEF\xBC\x8D"}, // U+2212 -> U+FF0D
        {"\xE2\x80\x96", "\xE2\x88\xA5"}, // U+2016 -> U+2225
        {"\xC2\xAC", "\xEF\xBF\xA2"},     // U+00AC -> U+FFE2
    };
    std::string out;
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        bool folded = false;
        for (const Fold& f : kFolds) {
            if (utf8.substr(i, f.from.size()) == f.from) {
                out += f.to;
                i += f.from.size();
                folded = true;
                break;
            }
        }
        if (!folded)
            out += utf8[i++];
    }
    return out;
}

// Calls f with the bytes of each character: a lead byte (0x81..0x9F, 0xE0..0xFC) and
// the byte after it, or one byte.
template <class F> void ForEachCp932Char(std::string_view bytes, F&& f) {
    size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<uint8_t>(bytes[i]);
        const bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
        const size_t n = lead && i + 1 < bytes.size() ? 2 : 1;
        f(bytes.substr(i, n));
        i += n;
    }
}

} // namespace

std::optional<std::string> Utf8ToCp932Keeping(std::string_view utf8, std::string_view original) {
    if (Cp932ToUtf8(original) == utf8)
        return std::string(original);
    std::optional<std::string> converted = Utf8ToCp932(utf8);
    if (!converted || original.empty())
        return converted;
    // The code of each character in the original (the first one when it has two).
    std::map<std::string, std::string_view, std::less<>> codes;
    ForEachCp932Char(original,
                     [&codes](std::string_view code) { codes.emplace(Cp932ToUtf8(code), code); });
    std::string out;
    out.reserve(converted->size());
    ForEachCp932Char(*converted, [&codes, &out](std::string_view code) {
        const auto it = codes.find(Cp932ToUtf8(code));
        out += it != codes.end() ? it->second : code;
    });
    return out;
}

bool Cp932Available() {
    const char* name = g_cp932Name.load();
    return Converter("UTF-8", name).ok() && Converter(name, "UTF-8").ok();
}

std::string Cp932MissingMessage() {
    return "the C library cannot convert code page 932 (iconv \"CP932\"): its gconv module "
           "CP932.so is missing (on Debian it comes with the C library, package libc6, in "
           "/usr/lib/<arch>/gconv, listed in gconv-modules.d/gconv-modules-extra.conf). "
           "Without it the results and settings files cannot be read or written.";
}

bool RequireCp932(std::string_view program, IPrompter* prompter) {
    if (Cp932Available())
        return true;
    const std::string message = Cp932MissingMessage();
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(program.size()), program.data(),
                 message.c_str());
    std::fflush(stderr);
    if (prompter != nullptr) {
        PromptRequest request;
        request.text = std::string(program) + ": " + message;
        request.buttons = PromptButtons::Ok;
        request.icon = PromptIcon::Error;
        prompter->Prompt(request);
    }
    return false;
}

void SetCp932ConverterName(const char* name) {
    g_cp932Name.store(name != nullptr ? name : kCp932);
}

bool IsValidUtf8(std::string_view text) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        const auto b0 = static_cast<uint8_t>(text[i]);
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        uint32_t cp;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            len = 2;
            cp = b0 & 0x1Fu;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            len = 3;
            cp = b0 & 0x0Fu;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            len = 4;
            cp = b0 & 0x07u;
        } else {
            return false;
        }
        if (n - i < len)
            return false;
        for (size_t k = 1; k < len; ++k) {
            const auto b = static_cast<uint8_t>(text[i + k]);
            if ((b & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (b & 0x3Fu);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000))
            return false; // overlong
        if (cp >= 0xD800 && cp <= 0xDFFF)
            return false; // surrogate
        if (cp > 0x10FFFF)
            return false;
        i += len;
    }
    return true;
}

std::string Cp932ToUtf8(std::string_view cp932) {
    std::string out;
    out.reserve(cp932.size() * 3 / 2);
    Converter conv("UTF-8", g_cp932Name.load());
    if (!conv.ok()) {
        // No table: keep ASCII, mark everything else.
        for (char c : cp932) {
            if (static_cast<uint8_t>(c) < 0x80)
                out += c;
            else
                out += kReplacement;
        }
        return out;
    }
    std::string_view in = cp932;
    while (!in.empty()) {
        const int err = ConvertRun(conv.get(), in, out);
        if (err == 0)
            break;
        // An invalid byte, or a lead byte without its second byte: mark it and go on
        // with the next byte.
        out += kReplacement;
        in.remove_prefix(1);
        iconv(conv.get(), nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

std::optional<std::string> Utf8ToCp932(std::string_view utf8) {
    if (!IsValidUtf8(utf8))
        return std::nullopt;
    const std::string folded = FoldLookAlikes(utf8);
    Converter conv(g_cp932Name.load(), "UTF-8");
    if (!conv.ok())
        return std::nullopt;
    std::string out;
    out.reserve(folded.size());
    std::string_view in = folded;
    if (ConvertRun(conv.get(), in, out) != 0)
        return std::nullopt;
    // The table maps a few characters one way only (the yen sign to the backslash, the
    // overline to the tilde, ...). Such a character would come back as another one, so
    // it counts as one that code page 932 cannot hold.
    if (Cp932ToUtf8(out) != folded)
        return std::nullopt;
    return out;
}

} // namespace kivalo
