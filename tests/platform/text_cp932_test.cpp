#include "platform/text_cp932.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/prompter.h"

namespace kivalo {
namespace {

struct EncodeCase {
    const char* utf8;
    std::string cp932;
};

TEST(TextCp932, EncodesWithTheWindowsTable) {
    const EncodeCase cases[] = {
        {"", ""},
        {"Sample 12,3", "Sample 12,3"},
        {"\\", "\\"},       // backslash stays 0x5C
        {"～", "\x81\x60"}, // U+FF5E
        {"計測開始時刻", "\x8C\x76\x91\xAA\x8A\x4A\x8E\x6E\x8E\x9E\x8D\x8F"},
        {"ＭＳ Ｐゴシック", "\x82\x6C\x82\x72\x20\x82\x6F\x83\x53\x83\x56\x83\x62\x83\x4E"},
        {"ｱ", "\xB1"},     // half-width katakana
        {"①", "\x87\x40"}, // NEC special row
        {"μ", "\x83\xCA"},
    };
    for (const EncodeCase& c : cases) {
        SCOPED_TRACE(c.utf8);
        const auto got = Utf8ToCp932(c.utf8);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, c.cp932);
        EXPECT_EQ(Cp932ToUtf8(*got), c.utf8);
    }
    const auto withNul = Utf8ToCp932(std::string("a\0b", 3));
    ASSERT_TRUE(withNul.has_value());
    EXPECT_EQ(*withNul, std::string("a\0b", 3));
}

TEST(TextCp932, FoldsInputMethodLookAlikes) {
    const EncodeCase cases[] = {
        {"〜", "\x81\x60"}, // U+301C -> U+FF5E
        {"−", "\x81\x7C"},  // U+2212 -> U+FF0D
        {"‖", "\x81\x61"},  // U+2016 -> U+2225
        {"¬", "\x81\xCA"},  // U+00AC -> U+FFE2
        {"a〜b−c", "a\x81\x60"
                   "b\x81\x7C"
                   "c"},
    };
    for (const EncodeCase& c : cases) {
        SCOPED_TRACE(c.utf8);
        const auto got = Utf8ToCp932(c.utf8);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, c.cp932);
    }
    EXPECT_EQ(Cp932ToUtf8("\x81\x60"), "～");
    EXPECT_EQ(Cp932ToUtf8("\x81\x7C"), "－");
}

TEST(TextCp932, RefusesWhatCp932CannotHold) {
    const char* refused[] = {
        "😀",            // emoji
        "Name 😀 more",  // one bad character refuses the whole text
        "é",            // not in the JIS sets
        "¥",            // would come back as a backslash
        "‾",            // would come back as a tilde
        "\xFF",         // not UTF-8
        "\xC0\xAF",     // overlong
        "\xED\xA0\x80", // surrogate
        "\xE3\x81",     // cut short
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Utf8ToCp932(text).has_value());
    }
}

TEST(TextCp932, DecodingMarksInvalidBytesAndGoesOn) {
    const EncodeCase cases[] = {
        {"\xEF\xBF\xBD", "\x80"},
        {"A\xEF\xBF\xBD"
         "B",
         "A\xFF"
         "B"},
        {"\xEF\xBF\xBD", "\x82"},      // lead byte at the end
        {"\xEF\xBF\xBD ", "\x81\x20"}, // lead byte with a bad second byte
        {"山\xEF\xBF\xBD", "\x8E\x52\xFD"},
    };
    for (const EncodeCase& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(Cp932ToUtf8(c.cp932), c.utf8);
    }
}

TEST(TextCp932, ValidUtf8) {
    EXPECT_TRUE(IsValidUtf8(""));
    EXPECT_TRUE(IsValidUtf8("abc 山田 😀"));
    EXPECT_FALSE(IsValidUtf8("\x80"));
    EXPECT_FALSE(IsValidUtf8("\xF4\x90\x80\x80")); // above U+10FFFF
    EXPECT_FALSE(IsValidUtf8("\xE0\x80\xAF"));     // overlong
}

// Characters with more than one code: NEC row 13 (87xx), the NEC-selected IBM
// extensions (EDxx, EExx) and the IBM extensions (FAxx..FCxx). The converter writes one
// of them; a text read from bytes goes back to the same bytes.
TEST(TextCp932, KeepingTheCodesTheTextCameFrom) {
    // 纊 ED40 / FA5C, Ⅰ 8754 / FA4A, ⅰ EEEF / FA40, ∵ 81E6 / 879A / FA5B, ￢ 81CA / EEF9.
    const std::string nec = "\xED\x40\x87\x54\xEE\xEF\x87\x9A\xEE\xF9";
    const std::string ibm = "\xFA\x5C\xFA\x4A\xFA\x40\xFA\x5B\x81\xCA";
    ASSERT_EQ(Cp932ToUtf8(nec), Cp932ToUtf8(ibm));
    const std::string text = Cp932ToUtf8(nec); // "纊Ⅰⅰ∵￢"
    ASSERT_EQ(Utf8ToCp932(text), "\xFA\x5C\x87\x54\xFA\x40\x81\xE6\x81\xCA");
    struct Case {
        const char* what;
        std::string original;
        std::string text;
        std::optional<std::string> bytes;
    } cases[] = {
        {"unchanged, NEC codes", nec, text, nec},
        {"unchanged, IBM codes", ibm, text, ibm},
        {"unchanged, invalid bytes kept", "a\xFF\x81", Cp932ToUtf8("a\xFF\x81"), "a\xFF\x81"},
        {"appended", nec, text + "Ⅱ", nec + "\x87\x55"},
        {"reordered", "\xED\x40\xFA\x4A", "Ⅰ纊", "\xFA\x4A\xED\x40"},
        {"first code of a character wins", "\xED\x40\xFA\x5C", "纊", "\xED\x40"},
        {"shortened", ibm, "ⅰ∵", "\xFA\x40\xFA\x5B"},
        {"new characters take the converter's code", "abc", "纊ⅰ", "\xFA\x5C\xFA\x40"},
        {"no original", "", "山田", "\x8E\x52\x93\x63"},
        {"refused as by Utf8ToCp932", nec, text + "😀", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Utf8ToCp932Keeping(c.text, c.original), c.bytes);
    }
}

class RecordingPrompter : public IPrompter {
public:
    PromptResult Prompt(const PromptRequest& request) override {
        requests.push_back(request);
        return PromptResult::Ok;
    }
    std::vector<PromptRequest> requests;
};

// Without the converter the programs stop at once and say which module is missing.
TEST(TextCp932, AMissingConverterIsReportedByName) {
    ASSERT_TRUE(Cp932Available());
    RecordingPrompter prompter;
    EXPECT_TRUE(RequireCp932("kivalo-results", &prompter));
    EXPECT_TRUE(prompter.requests.empty());

    SetCp932ConverterName("KIVALO-NO-SUCH-CODE-PAGE");
    EXPECT_FALSE(Cp932Available());
    EXPECT_EQ(Utf8ToCp932("abc"), std::nullopt); // nothing would be converted right
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(RequireCp932("KivaloVk", &prompter));
    const std::string err = ::testing::internal::GetCapturedStderr();
    SetCp932ConverterName(nullptr);
    EXPECT_TRUE(Cp932Available());

    const std::string message = Cp932MissingMessage();
    for (const char* name : {"CP932", "gconv", "CP932.so", "libc6"})
        EXPECT_NE(message.find(name), std::string::npos) << name;
    EXPECT_EQ(err, "KivaloVk: " + message + "\n");
    ASSERT_EQ(prompter.requests.size(), 1u);
    EXPECT_EQ(prompter.requests[0].text, "KivaloVk: " + message);
    EXPECT_EQ(prompter.requests[0].caption, "KivaloVk");
    EXPECT_EQ(prompter.requests[0].buttons, PromptButtons::Ok);
    EXPECT_EQ(prompter.requests[0].icon, PromptIcon::Error);
}

} // namespace
} // namespace kivalo
